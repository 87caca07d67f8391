// The full-record view in the window start-up builds, over a stored meeting of 300 turns with FLAC tracks on a real
// data folder: a row is clicked and marked, the played row is followed, a hand scroll brings up the jump pill and
// pressing it returns; a Listen after a speaker filter shows the played row among all turns; the priority switch flips
// the rows' order; the header's row ends with the assistant button and steps through search hits.
#include "app/ui/main/full_record/full_record_view.h"

#include "app/core/live/window_sessions.h"
#include "app/core/recording/player_controller.h"
#include "app/core/search/search_controller.h"
#include "app/core/testing/state_setup.h"
#include "app/core/windows/main/frame/frame_controller.h"
#include "app/core/windows/main/full_record/full_record_controller.h"
#include "app/core/windows/main/tick.h"
#include "app/core/windows/main_window.h"
#include "app/ui/kit/button.h"
#include "app/ui/kit/long_list.h"
#include "app/ui/main/detail/live_control_widgets.h"
#include "app/ui/shared/element_id.h"
#include "app/ui/tests/fake_screens.h"
#include "app/ui/tests/full_record_ground.h"

#include <QtCore/QPointer>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QScrollBar>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace halvet::ui {
namespace {

using halvet::testing::set_up;

constexpr const char* kRecordViewShotOut = "HALVET_FULL_RECORD_VIEW_SHOT_OUT";
constexpr const char* kRecordViewShotFile = "full-record-view.png";
constexpr std::uint32_t kTurns = 300;

// A turn a second, alternating between three people and the user.
std::vector<Turn> three_hundred_turns() {
    std::vector<Turn> turns;
    for (std::uint32_t i = 0; i < kTurns; ++i) {
        Turn t;
        t.speaker = i % 4 == 3 ? "me" : std::string(1, static_cast<char>('A' + i % 4));
        t.role = i % 4 == 3 ? Role::Me : Role::Peer;
        t.start_sec = i;
        t.dur_sec = 1;
        t.source_text = fmt::format("Line {} of the budget review, where the numbers came in late.", i);
        t.target_text = fmt::format("Ligne {} de la revue du budget.", i);
        turns.push_back(std::move(t));
    }
    return turns;
}

class FullRecordViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_data.isValid());
        testing::set_up_main_window_ground(m_data.path());
        m_sound->set_sinks({platform::default_speakers()});
        PersistedSession record;
        record.title = "Budget review";
        record.date = "2026-03-05";
        record.start = "09:07";
        record.end = "09:12";
        record.mode = SessionMode::Translate;
        record.priority = SegmentationMode::Translation;
        record.summary_beats = {{0, 119, "The team went through the first quarter's numbers."},
                                {120, 299, "Hiring waits for the second quarter."}};
        m_id = testing::insert_meeting_with_tracks(record, 20, three_hundred_turns(), kTurns);
        ASSERT_TRUE(m_host.open_main_window(std::nullopt));
        m_window = m_host.main_window();
        m_main = m_window->findChild<MainWindow*>();
        ASSERT_NE(m_main, nullptr);
        m_window->resize(1280, 800);
        QApplication::processEvents();
        ASSERT_EQ(m_main->sessions().viewed.id, m_id);
    }

    void TearDown() override { testing::tear_down_main_window_ground(); }

    template <typename T = QWidget>
    T* element(std::string_view id) const {
        T* found = find_element<T>(*m_window, id);
        EXPECT_NE(found, nullptr) << id;
        return found;
    }

    QWidget* row(int i) const { return find_element<QWidget>(*m_window, fmt::format("hv-fr-turn-{}", i)); }

    void open_with_player() {
        m_main->full_record().open_full_record();
        ASSERT_NO_FATAL_FAILURE(testing::await_player(*m_main));
        // The page is built when first shown; its rows may come a turn of the loop after the player is ready.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (row(0) == nullptr && std::chrono::steady_clock::now() < deadline) {
            QApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));  // polling the loop, not a time
        }
        ASSERT_NE(row(0), nullptr);
    }

    // The player reaches `secs`; the UI tick mirrors it and glides the list after the played row.
    void play_to(std::uint32_t secs) {
        m_main->player().player()->state().with([&](PlayState& s) { s.position = secs * 24000.0; });
        for (int i = 0; i < 200 && (i == 0 || follow().fr_scroll_target.has_value()); ++i) {
            m_main->tick().fast_tick();
            QApplication::processEvents();
        }
    }

    static void click(QWidget* target) {
        ASSERT_NE(target, nullptr);
        QTest::mouseClick(target, Qt::LeftButton, {}, target->rect().center());
        QApplication::processEvents();
    }

    const windows::main::FullRecordState& record() { return m_main->full_record().state(); }
    const windows::main::RecordFollow& follow() { return m_main->full_record().state().follow; }
    kit::LongList* feed() { return element<kit::LongList>("hv-fr-list"); }

    QTemporaryDir m_data;
    testing::FakeScreens m_screens{{ScreenFrames{QRectF(0, 0, 1920, 1080), QRectF(0, 0, 1920, 1080)}}};
    entity::ManualUiClock m_clock;
    std::shared_ptr<platform::FakeAudioSystem> m_sound = std::make_shared<platform::FakeAudioSystem>();
    testing::FakeSoundHost m_host{*static_cast<QApplication*>(QCoreApplication::instance()), m_screens, m_clock,
                                  m_sound};
    QMainWindow* m_window = nullptr;
    MainWindow* m_main = nullptr;
    std::string m_id;
};

TEST_F(FullRecordViewTest, ARowClickedIsMarkedAHandScrollShowsThePillAndPressingItReturns) {
    ASSERT_NO_FATAL_FAILURE(open_with_player());
    EXPECT_TRUE(element("hv-fr-feed")->isVisible());
    EXPECT_EQ(element<QLabel>("hv-fr-meta")->text(), "Mar 5 \u00b7 09:07 \u2014 09:12 \u00b7 300 segments");
    EXPECT_EQ(element<QLabel>("hv-fr-title")->text(), "Budget review");

    // The press plays from the row and marks it on the row itself: the row under the mouse outlives the click.
    const QPointer<QWidget> pressed = row(5);
    click(pressed);
    EXPECT_TRUE(record().fr_playing);
    EXPECT_FLOAT_EQ(record().fr_position_sec, 5.0F);
    ASSERT_NE(pressed, nullptr);
    EXPECT_EQ(row(5), pressed);
    EXPECT_TRUE(row(5)->property("active").toBool());
    EXPECT_FALSE(row(4)->property("active").toBool());

    // Playing on: row 120 becomes the active one and the list glides to three rows above it.
    ASSERT_NO_FATAL_FAILURE(play_to(120));
    EXPECT_EQ(follow().fr_active_turn, 120U);
    EXPECT_TRUE(follow().fr_follow);
    EXPECT_GT(feed()->verticalScrollBar()->value(), 0);
    EXPECT_FALSE(element("hv-fr-jump-pill")->isVisible());

    // The user scrolls back to the top: following stops and the pill points down to the played row.
    feed()->verticalScrollBar()->setValue(0);
    m_main->tick().fast_tick();
    QApplication::processEvents();
    EXPECT_FALSE(follow().fr_follow);
    auto* pill = element("hv-fr-jump-pill");
    ASSERT_TRUE(pill->isVisible());

    click(pill);
    EXPECT_TRUE(follow().fr_follow);
    EXPECT_FALSE(pill->isVisible());
    EXPECT_GT(feed()->verticalScrollBar()->value(), 0);
    ASSERT_NE(row(120), nullptr);
    EXPECT_TRUE(row(120)->isVisible());
    EXPECT_TRUE(row(120)->property("active").toBool());
}

TEST_F(FullRecordViewTest, AListenAfterASpeakerFilterShowsThePlayedRowAmongAllTurns) {
    ASSERT_NO_FATAL_FAILURE(open_with_player());
    // One speaker's turns listed, then back to the summary.
    m_main->full_record().set_filter_open(true);
    m_main->full_record().set_filter("A");
    QApplication::processEvents();
    ASSERT_EQ(feed()->row_count(), static_cast<int>(kTurns / 4));
    click(element("hv-fr-exit"));
    ASSERT_FALSE(record().full_record_open);

    // A key quote's Listen: the view opens on every turn and plays from the quote's second at once.
    m_main->full_record().open_full_record();
    m_main->full_record().fr_play_from(200.0F);
    QApplication::processEvents();
    EXPECT_EQ(feed()->row_count(), static_cast<int>(kTurns));
    EXPECT_EQ(follow().fr_active_turn, 200U);
    EXPECT_TRUE(follow().fr_follow);
    EXPECT_EQ(feed()->first_visible_row(), 197);
    ASSERT_NE(row(200), nullptr);
    EXPECT_TRUE(row(200)->isVisible());
    EXPECT_TRUE(row(200)->property("active").toBool());
    EXPECT_FALSE(element("hv-fr-jump-pill")->isVisible());
    // The player built afterwards starts there and leaves the list where it is.
    ASSERT_NO_FATAL_FAILURE(testing::await_player(*m_main));
    EXPECT_EQ(feed()->first_visible_row(), 197);
}

TEST_F(FullRecordViewTest, ThePriorityPillFlipsTheRowsOrder) {
    ASSERT_NO_FATAL_FAILURE(open_with_player());
    // The live view's switch, with its swap and repeat marks.
    auto* priority = element<CycleButton>("hv-fr-priority");
    ASSERT_NE(priority, nullptr);
    ASSERT_TRUE(priority->isVisible());
    EXPECT_GE(priority->width(), priority->sizeHint().width()) << "room for both marks";
    EXPECT_EQ(priority->shown_text(), "Translation");
    EXPECT_FALSE(record().fr_source_first);
    click(priority);
    EXPECT_TRUE(record().fr_source_first);
    EXPECT_EQ(priority->shown_text(), "Source");
    click(priority);
    EXPECT_FALSE(record().fr_source_first);
}

TEST_F(FullRecordViewTest, TheHeaderRowEndsWithTheAssistantButton) {
    ASSERT_NO_FATAL_FAILURE(open_with_player());
    QWidget* header = element("hv-fr-header");
    auto assistant = [&] { return find_element<kit::IconButton>(*header, "hv-detail-asst"); };
    ASSERT_NE(assistant(), nullptr);
    EXPECT_TRUE(assistant()->isVisible());
    EXPECT_NE(find_element<QWidget>(*header, "hv-detail-asst-tip"), nullptr);
    EXPECT_FALSE(assistant()->isChecked());
    click(assistant());
    EXPECT_TRUE(m_main->frame().panels().assistant_shown);
    ASSERT_NE(assistant(), nullptr);
    EXPECT_TRUE(assistant()->isChecked());
    click(assistant());
    EXPECT_FALSE(m_main->frame().panels().assistant_shown);
}

TEST_F(FullRecordViewTest, HitsStepThroughTheHeaderAndSummaryBeatsJump) {
    ASSERT_NO_FATAL_FAILURE(open_with_player());
    FullRecordHits hits;
    for (std::size_t ix : {10U, 200U}) {
        hits.hits.push_back({.turn_index = ix, .start_sec = static_cast<std::uint32_t>(ix)});
    }
    set_up(m_main->search()).fr_hits = hits;
    m_main->notify();
    QApplication::processEvents();
    EXPECT_EQ(element<QLabel>("hv-fr-hit-count")->text(), "2 matches");
    click(element("hv-fr-hit-prev"));
    EXPECT_FLOAT_EQ(record().fr_position_sec, 200.0F);
    click(element("hv-fr-hit-next"));
    EXPECT_FLOAT_EQ(record().fr_position_sec, 10.0F);
    click(element("hv-fr-hit-close"));
    EXPECT_FALSE(m_main->search().state().fr_hits.has_value());
    EXPECT_FALSE(element("hv-fr-hit-count")->isVisible());

    click(element("hv-fr-summary-bar"));
    ASSERT_TRUE(element("hv-fr-summary-panel")->isVisible());
    click(element("hv-fr-beat-1"));
    EXPECT_FALSE(record().fr_summary_open);
    EXPECT_FLOAT_EQ(record().fr_position_sec, 120.0F);
    EXPECT_FALSE(element("hv-fr-summary-panel")->isVisible());
}

TEST(FullRecordViewShot, SavesTheViewOnTheTestXServer) {
    ASSERT_NO_FATAL_FAILURE(testing::shoot_main_window_in_child_in_both_themes(
        "FullRecordViewChild.*", kRecordViewShotOut, kRecordViewShotFile));
}

class FullRecordViewChild : public FullRecordViewTest {};

TEST_F(FullRecordViewChild, WritesTheShot) {
    const char* out = std::getenv(kRecordViewShotOut);
    if (out == nullptr || QGuiApplication::platformName() != "xcb") {
        GTEST_SKIP() << "runs as the child of FullRecordViewShot";
    }
    m_host.load_all_themes();
    m_host.apply_theme(preferences::load());
    ASSERT_NO_FATAL_FAILURE(open_with_player());
    FullRecordHits hits;
    hits.hits.push_back({.turn_index = 42, .start_sec = 42});
    set_up(m_main->search()).fr_hits = hits;
    m_main->full_record().fr_play_from(40.0F);
    ASSERT_NO_FATAL_FAILURE(play_to(42));
    for (int i = 0; i < 10; ++i) {
        m_main->tick().fast_tick();
    }
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window));
    QApplication::processEvents();
    ASSERT_NO_FATAL_FAILURE(testing::save_screen_shot(out, kRecordViewShotFile));
    ASSERT_NO_FATAL_FAILURE(testing::save_dark_screen_shot(out, kRecordViewShotFile));
}

}  // namespace
}  // namespace halvet::ui
