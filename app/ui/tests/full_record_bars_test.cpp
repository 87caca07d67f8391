// The full-record view's player bar and speaker filter bar in the window start-up builds: a stored meeting with FLAC
// tracks on a real data folder, its player built on the doubled sound server; play, seek, back, speed and the
// speaker chips are clicked as a user would.
#include "app/core/live/window_sessions.h"
#include "app/core/recording/player_controller.h"
#include "app/core/windows/main/full_record/full_record_controller.h"
#include "app/core/windows/main/list/session_list_controller.h"
#include "app/core/windows/main/tick.h"
#include "app/core/windows/main_window.h"
#include "app/core/windows/readability.h"
#include "app/ui/kit/button.h"
#include "app/ui/kit/chips.h"
#include "app/ui/kit/controls.h"
#include "app/ui/main/full_record/player_bar.h"
#include "app/ui/menus.h"
#include "app/ui/shared/element_id.h"
#include "app/ui/shared/theme.h"
#include "app/ui/tests/fake_screens.h"
#include "app/ui/tests/full_record_ground.h"

#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>
#include <gtest/gtest.h>

#include <cstdlib>

namespace halvet::ui {
namespace {

constexpr const char* kBarsShotOut = "HALVET_FULL_RECORD_SHOT_OUT";
constexpr const char* kBarsShotFile = "full-record-bars.png";
// Several figures in the tests follow from this length: the waveform's 150 bars spread over 20 s
// give 7.5 bars a second, and the total reads 00:20. Changing it means working out the bar numbers
// and seek positions again.
constexpr std::uint32_t kMeetingSecs = 20;

using testing::FakeSoundHost;

// Each turn lasts 3 s. With the fixture's starts 4 s apart, a second that belongs to no turn
// follows each one.
Turn turn(std::string speaker, std::uint32_t start, Role role = Role::Peer) {
    Turn t;
    t.speaker = std::move(speaker);
    t.role = role;
    t.start_sec = start;
    t.dur_sec = 3;
    t.source_text = "words";
    return t;
}

class FullRecordBarsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_data.isValid());
        testing::set_up_main_window_ground(m_data.path());
        m_sound->set_sinks({platform::default_speakers()});
        // Both meetings are stored before the window opens. The tests count on it coming up with
        // the second one, which has the later created_at, as the viewed meeting; the empty one has
        // to be selected by hand.
        m_empty_id = insert_meeting("Without words", 10, {});
        m_id = insert_meeting("Design review", 20,
                              {turn("B", 0), turn("A", 4), turn("B", 8), turn("me", 12, Role::Me), turn("A", 16)});
        ASSERT_TRUE(m_host.open_main_window(std::nullopt));
        m_window = m_host.main_window();
        m_main = m_window->findChild<MainWindow*>();
        ASSERT_NE(m_main, nullptr);
        m_window->resize(1280, 800);
        QApplication::processEvents();
    }

    void TearDown() override { testing::tear_down_main_window_ground(); }

    // A stored meeting with both sides' tracks in its managed folder and these source turns.
    static std::string insert_meeting(const std::string& title, std::int64_t created_at,
                                      const std::vector<Turn>& turns) {
        PersistedSession record;
        record.title = title;
        record.date = "2026-03-05";
        record.start = "09:07";
        return testing::insert_meeting_with_tracks(record, created_at, turns, kMeetingSecs);
    }

    // A missing id is recorded as a failure but null still reaches the caller, because a gtest
    // ASSERT cannot be used in a function that returns a value.
    template <typename T = QWidget>
    T* element(std::string_view id) const {
        T* found = find_element<T>(*m_window, id);
        EXPECT_NE(found, nullptr) << id;
        return found;
    }

    // Opens the shown meeting's full record and waits for its player.
    void open_with_player() {
        m_main->full_record().open_full_record();
        ASSERT_NO_FATAL_FAILURE(await_player());
    }
    // A fatal failure only leaves the function it happens in, so each level wraps the call again
    // to stop the test itself.
    void await_player() { ASSERT_NO_FATAL_FAILURE(testing::await_player(*m_main)); }

    // Returns a copy made inside with(), so checks work on a snapshot and hold no reference into
    // the player. It dereferences the player, so call it only after await_player has succeeded.
    PlayState play_state() {
        return m_main->player().player()->state().with([](const PlayState& s) { return s; });
    }

    const windows::main::FullRecordState& record() { return m_main->full_record().state(); }

    // A null point means the target's centre. QPoint(0, 0) counts as null, so the top-left corner
    // cannot be clicked through this helper.
    static void click(QWidget* target, QPoint at = {}) {
        ASSERT_NE(target, nullptr);
        QTest::mouseClick(target, Qt::LeftButton, {}, at.isNull() ? target->rect().center() : at);
        QApplication::processEvents();
    }

    QTemporaryDir m_data;
    testing::FakeScreens m_screens{{ScreenFrames{QRectF(0, 0, 1920, 1080), QRectF(0, 0, 1920, 1080)}}};
    entity::ManualUiClock m_clock;
    std::shared_ptr<platform::FakeAudioSystem> m_sound = std::make_shared<platform::FakeAudioSystem>();
    // Built from the screens, clock and sound above, so it must stay declared after them; it is
    // then also destroyed before them.
    FakeSoundHost m_host{*static_cast<QApplication*>(QCoreApplication::instance()), m_screens, m_clock, m_sound};
    QMainWindow* m_window = nullptr;
    MainWindow* m_main = nullptr;
    std::string m_id;
    std::string m_empty_id;
};

TEST_F(FullRecordBarsTest, PlaysSeeksGoesBackAndChangesSpeed) {
    ASSERT_EQ(m_main->sessions().viewed.id, m_id);
    // Chosen while the player is awaited: the built player takes it.
    m_main->full_record().open_full_record();
    QApplication::processEvents();
    EXPECT_TRUE(element("hv-fr-pane")->isVisible());
    EXPECT_FALSE(element("hv-fr-empty")->isVisible());
    auto* speed = element<kit::Dropdown>("hv-fr-speed");
    ASSERT_NE(speed, nullptr);
    // Entry 2 is double speed. The view's state takes the choice at once, while the player's own
    // speed can be read only after the wait below.
    speed->setCurrentIndex(2);
    EXPECT_EQ(record().fr_speed, 2.0F);
    ASSERT_NO_FATAL_FAILURE(await_player());
    EXPECT_EQ(play_state().speed, 2.0);

    EXPECT_EQ(element<QLabel>("hv-fr-total")->text(), "00:20");
    click(element("hv-fr-play"));
    EXPECT_TRUE(play_state().playing);
    EXPECT_TRUE(record().fr_playing);

    // Bar 75 of a 20 s meeting is its centre: 75.5 / 150 × 20 s.
    auto* wave = m_window->findChild<WaveformView*>();
    ASSERT_NE(wave, nullptr);
    click(wave, wave->bar_rect(75).center());
    const float at = 75.5F / 150.0F * 20.0F;
    EXPECT_FLOAT_EQ(record().fr_position_sec, at);
    // The player counts 24000 positions a second, so 10.07 s is about 241600. The expected value
    // is computed from the same float as the view's, which keeps rounding out of the comparison.
    EXPECT_DOUBLE_EQ(play_state().position, static_cast<double>(at) * 24000.0);
    EXPECT_TRUE(play_state().playing) << "a seek keeps playing";
    EXPECT_EQ(element<QLabel>("hv-fr-elapsed")->text(), "00:10");

    click(element("hv-fr-back"));
    // The seek landed at about 10.07 s, so the whole 10 s step fits and leaves about 0.07 s
    // without reaching the start.
    EXPECT_FLOAT_EQ(record().fr_position_sec, at - 10.0F);

    click(element("hv-fr-play"));
    EXPECT_FALSE(play_state().playing);

    // Now the player exists, so the new speed must reach it directly instead of being picked up
    // when it is built.
    speed->setCurrentIndex(3);
    EXPECT_EQ(play_state().speed, 2.5);
}

TEST_F(FullRecordBarsTest, ChipsFilterBySpeakerAndJumpBetweenTheirTurns) {
    ASSERT_NO_FATAL_FAILURE(open_with_player());
    EXPECT_FALSE(element("hv-fr-filter")->isVisible()) << "until the filter is switched on";
    m_main->full_record().set_filter_open(true);
    QApplication::processEvents();
    ASSERT_TRUE(element("hv-fr-filter")->isVisible());
    // me first, then B and A in order of appearance.
    auto* all = element<kit::Chip>("hv-fr-filter-all");
    ASSERT_NE(all, nullptr);
    EXPECT_TRUE(all->body()->isChecked());
    EXPECT_EQ(all->body()->accessibleName(), "All  5");
    // Chip numbers start at 0 in that order, so 2 is speaker A, whose count covers the turns at 4
    // s and 16 s.
    auto* a_chip = element<kit::Chip>("hv-fr-filter-chip-2");
    ASSERT_NE(a_chip, nullptr);
    EXPECT_EQ(a_chip->body()->accessibleName(), "Speaker A  2");
    EXPECT_FALSE(element("hv-fr-filter-prev")->isVisible());

    click(a_chip->body());
    EXPECT_EQ(record().fr_filter, "A");
    // These are indexes into all five turns, not positions within the filtered list.
    EXPECT_EQ(m_main->full_record().fr_visible_turn_ix(), (std::vector<std::size_t>{1, 4}));
    EXPECT_TRUE(a_chip->body()->isChecked());
    EXPECT_FALSE(all->body()->isChecked());
    auto* prev = element("hv-fr-filter-prev");
    auto* next = element("hv-fr-filter-next");
    EXPECT_TRUE(next->isVisible());
    EXPECT_FALSE(prev->isEnabled()) << "nothing before 0 s";

    // Each press goes to A's next turn after the current position: from 0 to 4 s, then to 16 s,
    // passing B at 8 s and the user at 12 s. No later turn of A's is left, so the button is
    // disabled. Playback starts with the jump, though play was never pressed.
    click(next);
    EXPECT_EQ(record().fr_position_sec, 4.0F);
    EXPECT_EQ(play_state().position, 4.0 * 24000.0);
    EXPECT_TRUE(play_state().playing);
    click(next);
    EXPECT_EQ(record().fr_position_sec, 16.0F);
    EXPECT_FALSE(next->isEnabled());

    click(all->body());
    EXPECT_FALSE(record().fr_filter.has_value());
    EXPECT_FALSE(prev->isVisible());
}

TEST_F(FullRecordBarsTest, AMeetingWithoutTurnsShowsTheEmptyTranscriptAfterAnother) {
    // The meeting with five turns is opened first, so the empty one has to replace turns the view
    // already held.
    m_main->full_record().open_full_record();
    ASSERT_EQ(record().fr_turns.size(), 5U);
    m_main->full_record().close_full_record();
    m_main->list().select_row(m_empty_id);
    m_main->full_record().open_full_record();
    QApplication::processEvents();
    EXPECT_TRUE(record().fr_turns.empty());
    EXPECT_TRUE(element("hv-fr-empty")->isVisible());
}

// How far the bars ahead of the cursor stand out from the ground, as a share of how far the played ones of the same
// colour do: fainter, and in the dark theme at least as visible as in the light one, not drawn as black.
TEST_F(FullRecordBarsTest, BarsAheadOfTheCursorStayVisibleInTheDarkTheme) {
    m_host.load_all_themes();
    m_host.apply_theme(preferences::load());
    ASSERT_FALSE(windows::theme::active_theme().dark_mode);
    ASSERT_NO_FATAL_FAILURE(open_with_player());
    m_main->full_record().fr_seek(14.0F);
    // The test drives the ticks itself; without them the bars would be sampled before their
    // fade-in has finished and the shares would be wrong.
    for (int i = 0; i < 10; ++i) {
        m_main->tick().fast_tick();  // the waveform's fade-in
    }
    QApplication::processEvents();
    auto* wave = element<WaveformView>("hv-fr-wave");
    ASSERT_NE(wave, nullptr);
    // At 7.5 bars a second the cursor at 14 s stands at bar 105. Bars 95 and 115 lie at about 12.7
    // s and 15.4 s, on either side of it and before the turn at 16 s. Bars 30 and 140 lie at about
    // 4.1 s and 18.7 s, both within turns of speaker A.
    struct Pair {
        const char* what;
        std::size_t played;
        std::size_t ahead;
    };
    // The user's own turn runs from 12 s, a peer's from 16 s; the cursor is at 14 of 20 s.
    const std::vector<Pair> pairs = {{"the user's side", 95, 115}, {"a peer without a colour of their own", 30, 140}};
    // Equal colours have a contrast ratio of 1, so taking 1 off makes an invisible bar count as 0.
    // Ratios of 1.5 ahead and 3 played would give 0.5 / 2 = 0.25. The window is grabbed anew on
    // each call, so the same lambda measures whichever theme is active.
    const auto ahead_share = [&](const Pair& pair) {
        const QImage shot = m_window->grab().toImage();
        const auto seen = [&](int x, int y) {
            const QRgb pixel = shot.pixel(wave->mapTo(m_window, QPoint(x, y)));
            return windows::readability::Rgb{static_cast<std::uint8_t>(qRed(pixel)),
                                             static_cast<std::uint8_t>(qGreen(pixel)),
                                             static_cast<std::uint8_t>(qBlue(pixel))};
        };
        const auto bar = [&](std::size_t at) { return seen(wave->bar_rect(at).center().x(), wave->height() / 2); };
        const auto ground = seen(wave->bar_rect(pair.ahead).center().x(), 0);  // above the tallest bar
        return (windows::readability::contrast_ratio(bar(pair.ahead), ground) - 1.0) /
               (windows::readability::contrast_ratio(bar(pair.played), ground) - 1.0);
    };
    std::vector<double> light;
    for (const Pair& pair : pairs) {
        light.push_back(ahead_share(pair));
    }
    // The light shares are already stored, since the switch recolours the same window. The events
    // are processed afterwards so that the next grab shows the dark colours.
    testing::install_app_menus();
    menus::set_appearance(AppearanceMode::Dark, *static_cast<QApplication*>(QCoreApplication::instance()));
    ASSERT_TRUE(windows::theme::active_theme().dark_mode);
    QApplication::processEvents();
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        SCOPED_TRACE(pairs[i].what);
        const double dark = ahead_share(pairs[i]);
        // Without this check, bars that cannot be seen in either theme would pass the comparison
        // below as 0 against 0.
        EXPECT_GT(light[i], 0.0);
        EXPECT_GE(dark, light[i]) << "light " << light[i];
        EXPECT_LT(dark, 1.0) << "the bars ahead are fainter than the played ones";
    }
}

TEST(FullRecordBarsShot, SavesThePlayerAndFilterBarsOnTheTestXServer) {
    ASSERT_NO_FATAL_FAILURE(
        testing::shoot_main_window_in_child_in_both_themes("FullRecordBarsChild.*", kBarsShotOut, kBarsShotFile));
}

// Adds nothing to the fixture; its own suite name lets the filter above select the shot alone.
class FullRecordBarsChild : public FullRecordBarsTest {};

TEST_F(FullRecordBarsChild, WritesTheShot) {
    const char* out = std::getenv(kBarsShotOut);
    // In an ordinary run the variable is unset or the platform is not X11, so the test skips
    // itself.
    if (out == nullptr || QGuiApplication::platformName() != "xcb") {
        GTEST_SKIP() << "runs as the child of FullRecordBarsShot";
    }
    m_host.load_all_themes();
    m_host.apply_theme(preferences::load());
    ASSERT_NO_FATAL_FAILURE(open_with_player());
    m_main->full_record().set_filter_open(true);
    m_main->full_record().set_filter("A");
    // 9 s falls between A's turns at 4 s and 16 s, so the filter bar has a turn to jump to on
    // either side.
    m_main->full_record().fr_seek(9.0F);
    // The tick fades the waveform in.
    for (int i = 0; i < 10; ++i) {
        m_main->tick().fast_tick();
    }
    // The shot is taken from the screen, so the window must really be showing there first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window));
    QApplication::processEvents();
    ASSERT_NO_FATAL_FAILURE(testing::save_screen_shot(out, kBarsShotFile));
    ASSERT_NO_FATAL_FAILURE(testing::save_dark_screen_shot(out, kBarsShotFile));
}

}  // namespace
}  // namespace halvet::ui
