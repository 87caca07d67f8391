// The live transcript view in the main window as start-up builds it, with a recording meeting's live state scripted
// turn by turn: rows for committed turns and partials, a name hover that marks only its row, the rename field on a
// double click (never on a partial row) that Escape closes and that ends when its row changes speaker, the pill that
// jumps to the end, the summary panel. A child run on the test X server saves a screenshot for review.
#include "app/core/i18n/i18n.h"
#include "app/core/live/live_session_controller.h"
#include "app/core/shell/preferences.h"
#include "app/core/testing/state_setup.h"
#include "app/core/view_model/speaker_labels.h"
#include "app/core/windows/main/live_view/live_view_controller.h"
#include "app/core/windows/main/speaker_roster.h"
#include "app/core/windows/main_window.h"
#include "app/ui/kit/long_list.h"
#include "app/ui/kit/style.h"
#include "app/ui/main/detail/attributed_text.h"
#include "app/ui/main/detail/live_control_widgets.h"
#include "app/ui/main/detail/speaker_name_label.h"
#include "app/ui/shared/element_id.h"
#include "app/ui/startup_host.h"
#include "app/ui/tests/fake_screens.h"
#include "app/ui/tests/main_window_ground.h"
#include "diarization/tests/timeline_fixtures.h"

#include <QtCore/QPointer>
#include <QtCore/QTemporaryDir>
#include <QtGui/QGuiApplication>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QScrollBar>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace halvet::ui {
namespace {

using halvet::testing::set_up;

constexpr const char* kLiveShotOut = "HALVET_LIVE_SHOT_OUT";
constexpr const char* kLiveShotFile = "main-window-live.png";

class LiveInTheMainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_data.isValid());
        testing::set_up_main_window_ground(m_data.path());
    }
    void TearDown() override { testing::tear_down_main_window_ground(); }

    // The window shows a recording meeting: listed first and selected, two speakers of the other side.
    void open_recording_window() {
        ASSERT_TRUE(m_host.open_main_window(std::nullopt));
        m_window = m_host.main_window();
        m_main = m_window->findChild<MainWindow*>();
        ASSERT_NE(m_main, nullptr);
        m_window->resize(1280, 800);
        testing::begin_live_meeting(*m_main);
        SpeakerMap& speakers = m_main->roster().speaker_map();
        speakers.ensure("spk-a", windows::shared::kSpeakerPalette);
        speakers.ensure("spk-b", windows::shared::kSpeakerPalette);
        m_main->notify();
        settle();
    }

    // A committed source turn of the other side; `two` puts both speakers in its audio.
    void say(std::uint32_t seq, std::uint32_t start, std::string text, std::string translation, bool two = false) {
        LiveSet& source = live_set(set_up(m_main->live()).live_sets, SegmentationMode::Source);
        source.turns.push_back(Turn{.seq = seq,
                                    .speaker = "A",
                                    .start_sec = start,
                                    .source_text = std::move(text),
                                    .target_text = std::move(translation)});
        source.segment_keys.push_back("k" + std::to_string(seq));
        m_timeline.transcript_associations.push_back(
            {test::source_turn(seq), {start * 1000ULL, start * 1000ULL + 4000}});
        m_timeline.revisions.push_back(
            test::revision(seq, start * 1000ULL, start * 1000ULL + 4000,
                           two ? std::vector{test::span(start * 1000ULL, start * 1000ULL + 2000, {"spk-a"}),
                                             test::span(start * 1000ULL + 2000, start * 1000ULL + 4000, {"spk-b"})}
                               : std::vector{test::span(start * 1000ULL, start * 1000ULL + 4000, {"spk-a"})}));
        auto timeline = SpeakerTimeline::from_snapshot(m_timeline);
        ASSERT_TRUE(timeline.has_value());
        m_main->roster().replace_live_timeline(std::move(*timeline));
        m_main->notify();
        settle();
    }

    void partial(std::uint32_t seq, std::uint32_t start, std::string text) {
        set_up(m_main->live()).pending.slot(ChannelKind::System, SegmentationMode::Source) =
            Turn{.seq = seq, .speaker = "B", .start_sec = start, .source_text = std::move(text), .provisional = true};
        m_main->notify();
        settle();
    }

    void settle() {
        for (int i = 0; i < 3; ++i) {
            QApplication::processEvents();
        }
    }

    template <typename T = QWidget>
    T* element(std::string_view id) {
        return find_element<T>(*m_window, id);
    }

    void script_meeting() {
        open_recording_window();
        say(1, 5, "Good morning, shall we start with the budget?", "Guten Morgen, fangen wir mit dem Budget an?");
        say(2, 12, "Yes. The numbers came in late yesterday", "Ja. Die Zahlen kamen gestern spät", true);
        partial(3, 20, "and I think we need");
        set_up(m_main->live()).beats = {
            {.text = "The team opened with the budget.", .from_sec = 0, .to_sec = 60},
            {.text = "Numbers arrived late; a review is planned.", .from_sec = 60, .to_sec = 120},
            {.text = "Next steps are being assigned.", .from_sec = 120, .to_sec = 180}};
        m_main->live_view().toggle_summary();
        settle();
    }

    QTemporaryDir m_data;
    testing::FakeScreens m_screens{{ScreenFrames{QRectF(0, 0, 1920, 1080), QRectF(0, 0, 1920, 1080)}}};
    StartupHost m_host{*static_cast<QApplication*>(QCoreApplication::instance()), m_screens};
    QMainWindow* m_window = nullptr;
    MainWindow* m_main = nullptr;
    SpeakerTimelineSnapshot m_timeline;
};

TEST_F(LiveInTheMainWindowTest, TheSummaryStripTakesTheThemeAppliedAfterItWasBuilt) {
    open_recording_window();
    m_host.load_all_themes();
    m_host.apply_theme(preferences::load());
    auto* strip = m_window->findChild<QWidget*>("hv-live-summary-strip");
    ASSERT_NE(strip, nullptr);
    EXPECT_TRUE(strip->styleSheet().contains(kit::role("background").name())) << strip->styleSheet().toStdString();
}

TEST_F(LiveInTheMainWindowTest, RowsNamesRenameAndPillOfARecordingMeeting) {
    open_recording_window();
    auto* feed = element<kit::LongList>("hv-live-feed");
    ASSERT_NE(feed, nullptr);
    EXPECT_FALSE(feed->isVisible());  // no turn yet: the listening line

    say(1, 5, "Good morning", "Guten Morgen");
    say(2, 12, "first half second half", "erste Hälfte zweite Hälfte", true);
    partial(3, 20, "and I think");
    EXPECT_EQ(feed->row_count(), 3);
    ASSERT_NE(element("hv-live-turn-2"), nullptr);
    EXPECT_EQ(find_element<QWidget>(*element("hv-live-turn-2"), "hv-live-turn-2-speaker-0")->isVisible(), true);

    // The two-speaker row names both speakers.
    EXPECT_EQ(element<SpeakerNameLabel>("hv-live-turn-1-speaker-0")->text(), "Speaker A");
    EXPECT_EQ(element<SpeakerNameLabel>("hv-live-turn-1-speaker-1")->text(), "Speaker B");

    // A double click opens the rename field; Escape closes it.
    QTest::mouseDClick(element("hv-live-turn-0-speaker-0"), Qt::LeftButton);
    settle();
    auto* field = element("hv-live-rename");
    ASSERT_NE(field, nullptr);
    QTest::keyClick(field->findChild<QLineEdit*>(), Qt::Key_Escape);
    settle();
    EXPECT_EQ(element("hv-live-rename"), nullptr);
    // Not on the partial row.
    QTest::mouseDClick(element("hv-live-turn-2-speaker-0"), Qt::LeftButton);
    settle();
    EXPECT_EQ(element("hv-live-rename"), nullptr);

    // The edit ends by itself when its row no longer has that speaker.
    QTest::mouseDClick(element("hv-live-turn-0-speaker-0"), Qt::LeftButton);
    settle();
    ASSERT_NE(element("hv-live-rename"), nullptr);
    m_main->roster().speaker_map() = SpeakerMap{};
    m_main->roster().speaker_map().ensure("spk-b", windows::shared::kSpeakerPalette);
    m_main->notify();
    settle();
    settle();
    EXPECT_FALSE(m_main->roster().state().rename.target.has_value());

    // Scrolled away from the end, the pill shows; its press goes back to the end.
    for (std::uint32_t seq = 4; seq < 30; ++seq) {
        say(seq, 20 + seq * 5, "More words that fill the list line by line " + std::to_string(seq), "");
    }
    feed->verticalScrollBar()->setValue(0);
    m_main->notify();
    settle();
    auto* pill = element<JumpPill>("hv-live-jump");
    ASSERT_NE(pill, nullptr);
    EXPECT_TRUE(pill->isVisible());
    // Sized to its label and centred over the feed, also after the label changes language.
    const auto expect_placed = [pill](const char* locale) {
        EXPECT_EQ(pill->size(), pill->sizeHint()) << locale;
        EXPECT_LE(std::abs(2 * pill->x() + pill->width() - pill->parentWidget()->width()), 1) << locale;
    };
    expect_placed("en-US");
    i18n::set_locale("ja-JP");
    m_main->notify();
    settle();
    expect_placed("ja-JP");
    i18n::set_locale("en-US");
    m_main->notify();
    settle();
    expect_placed("en-US");
    QTest::mouseClick(pill, Qt::LeftButton);
    for (int i = 0; i < 50 && !feed->at_end(); ++i) {
        QTest::qWait(10);
    }
    EXPECT_TRUE(feed->at_end());
}

// Every frame of a meeting syncs the window, and a row keeps its widget while its turn changes: a partial fills the
// same widget word by word and commits in it, and a translation that grows moves the rows below by as much. Each
// change measures the row again.
TEST_F(LiveInTheMainWindowTest, ARowKeepsItsWidgetAsItsTurnGrowsAndCommits) {
    open_recording_window();
    say(1, 5, "Good morning", "Guten Morgen");
    partial(2, 9, "and I");
    QPointer<QWidget> first = element("hv-live-turn-0");
    QPointer<QWidget> row = element("hv-live-turn-1");
    ASSERT_FALSE(first.isNull());
    ASSERT_FALSE(row.isNull());
    for (int frame = 0; frame < 3; ++frame) {
        m_main->notify();
        settle();
    }
    EXPECT_EQ(row.data(), element("hv-live-turn-1")) << "frames without new words keep the row";
    const int one_line = row->height();
    const auto texts_of = [](QWidget& widget) {
        std::vector<std::string> texts;
        for (const AttributedText* text : widget.findChildren<AttributedText*>()) {
            texts.push_back(text->text().toStdString());
        }
        return texts;
    };

    std::string long_text = "and I think";
    for (int word = 0; word < 40; ++word) {
        long_text += " we should review the plan";
    }
    partial(2, 9, long_text);
    ASSERT_EQ(row.data(), element("hv-live-turn-1")) << "new words fill the same row";
    EXPECT_EQ(texts_of(*row), std::vector<std::string>{long_text});
    EXPECT_GT(row->height(), 2 * one_line) << "the grown row is measured again, not drawn at its old height";
    EXPECT_EQ(row->height(), row->heightForWidth(row->width()));

    std::string long_translation = "Guten Morgen";
    for (int word = 0; word < 30; ++word) {
        long_translation += " und noch mehr";
    }
    const int first_height = first->height();
    const int below = row->y();
    LiveSet& source = live_set(set_up(m_main->live()).live_sets, SegmentationMode::Source);
    source.turns[0].target_text = long_translation;
    source.revisions.changed(0);
    m_main->notify();
    settle();
    ASSERT_EQ(first.data(), element("hv-live-turn-0")) << "a longer translation fills the same row";
    EXPECT_EQ(texts_of(*first), (std::vector<std::string>{"Good morning", long_translation}));
    EXPECT_GT(first->height(), first_height);
    EXPECT_EQ(first->height(), first->heightForWidth(first->width()));
    EXPECT_EQ(row->y() - below, first->height() - first_height) << "the row below moves by the growth";

    set_up(m_main->live()).pending.slot(ChannelKind::System, SegmentationMode::Source).reset();
    say(2, 9, long_text, "Und ich denke");
    ASSERT_EQ(row.data(), element("hv-live-turn-1")) << "the partial commits in its own row";
    EXPECT_EQ(texts_of(*row), (std::vector<std::string>{long_text, "Und ich denke"}));
    EXPECT_EQ(row->height(), row->heightForWidth(row->width()));
    // The committed row's name opens the rename field, which the partial's did not.
    QTest::mouseDClick(element("hv-live-turn-1-speaker-0"), Qt::LeftButton);
    settle();
    EXPECT_NE(element("hv-live-rename"), nullptr);
}

// A name a kept row gains is shown before it is bound: it draws as a name bound before it shows, in its weight.
TEST_F(LiveInTheMainWindowTest, ANameShownBeforeItsBindDrawsAsOneBoundFirst) {
    open_recording_window();
    m_host.load_all_themes();
    m_host.apply_theme(preferences::load());
    auto* feed = element("hv-live-feed");
    ASSERT_NE(feed, nullptr);
    const RowName name{.text = "Speaker B", .primary = true};
    auto* bound_first = new SpeakerNameLabel(feed, {});
    bound_first->bind(name, Qt::darkCyan, 1);
    bound_first->show();
    auto* shown_first = new SpeakerNameLabel(feed, {});
    shown_first->show();
    shown_first->bind(name, Qt::darkCyan, 1);
    settle();
    bound_first->adjustSize();
    shown_first->adjustSize();
    ASSERT_EQ(shown_first->size(), bound_first->size());
    EXPECT_EQ(shown_first->grab().toImage(), bound_first->grab().toImage());
}

// A frame makes again only the rows in sight and those whose turns changed: a row far above shows its turn as it is
// when it is scrolled to, with the speakers the diarizer moved meanwhile and a text rewritten out of sight.
TEST_F(LiveInTheMainWindowTest, ARowOutOfSightShowsItsTurnAsItIsWhenScrolledTo) {
    open_recording_window();
    for (std::uint32_t seq = 1; seq <= 40; ++seq) {
        say(seq, seq * 5, "Words that fill the list line by line " + std::to_string(seq), "");
    }
    auto* feed = element<kit::LongList>("hv-live-feed");
    ASSERT_NE(feed, nullptr);
    ASSERT_EQ(feed->row_count(), 40);
    ASSERT_EQ(feed->row_widget(0), nullptr) << "the first rows are out of sight";
    ASSERT_EQ(feed->row_widget(1), nullptr);

    m_timeline.revisions[0] = test::revision(1, 5000, 9000, {test::span(5000, 9000, {"spk-b"})});
    auto timeline = SpeakerTimeline::from_snapshot(m_timeline);
    ASSERT_TRUE(timeline.has_value());
    m_main->roster().replace_live_timeline(std::move(*timeline));
    LiveSet& source = live_set(set_up(m_main->live()).live_sets, SegmentationMode::Source);
    source.turns[3].source_text = "Rewritten while nobody looked";
    source.revisions.changed(3);
    m_main->notify();
    settle();

    // Checked as the scroll builds the rows, before any later frame could mend them.
    feed->verticalScrollBar()->setValue(0);
    auto* first = element<SpeakerNameLabel>("hv-live-turn-0-speaker-0");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->text(), "Speaker B");
    feed->scroll_to_row(3);
    auto* rewritten = element("hv-live-turn-3");
    ASSERT_NE(rewritten, nullptr);
    auto* text = rewritten->findChild<AttributedText*>();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text().toStdString(), "Rewritten while nobody looked");
}

// A name reveals its speaker's text in its own row only; leaving it clears the hover unless another name took it.
TEST_F(LiveInTheMainWindowTest, ANameHoverBelongsToItsRow) {
    open_recording_window();
    QWidget host;
    int refreshes = 0;
    std::vector<std::uint32_t> rows_before;  // the row whose text the previous hover revealed
    const SpeakerHoverBinding binding{.roster = &m_main->roster(), .changed = [&](const SpeakerTextHover& before) {
                                          ++refreshes;
                                          rows_before.push_back(before.turn_id);
                                      }};
    const SpeakerTextHover& hover = m_main->roster().state().hover;
    auto* first = new SpeakerNameLabel(&host, binding);
    auto* second = new SpeakerNameLabel(&host, binding);
    auto* plain = new SpeakerNameLabel(&host, binding);
    first->bind({.text = "Ana", .key = "A", .hover_labels = {"A"}}, Qt::red, 2);
    second->bind({.text = "Bo", .key = "B", .hover_labels = {"B"}}, Qt::blue, 3);
    plain->bind({.text = "Speaker A", .primary = true}, Qt::gray, 4);
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QEvent leave(QEvent::Leave);

    QApplication::sendEvent(first, &enter);
    EXPECT_EQ(hover, (SpeakerTextHover{.speakers = {"A"}, .turn_id = 2}));
    QApplication::sendEvent(second, &enter);  // moved on before the first name's leave arrives
    QApplication::sendEvent(first, &leave);
    EXPECT_EQ(hover.turn_id, 3u);
    QApplication::sendEvent(second, &leave);
    EXPECT_EQ(hover, SpeakerTextHover{});
    QApplication::sendEvent(plain, &enter);  // a name without coloured text changes nothing
    EXPECT_EQ(hover, SpeakerTextHover{});
    EXPECT_EQ(refreshes, 3);
    EXPECT_EQ(rows_before, (std::vector<std::uint32_t>{0, 2, 3}));
    EXPECT_TRUE(first->font().underline());
    EXPECT_FALSE(plain->font().underline());
}

TEST(LiveInTheMainWindowShot, SavesTheLiveViewOnTheTestXServer) {
    ASSERT_NO_FATAL_FAILURE(
        testing::shoot_main_window_in_child("LiveInTheMainWindowChild.*", kLiveShotOut, kLiveShotFile));
}

class LiveInTheMainWindowChild : public LiveInTheMainWindowTest {};

TEST_F(LiveInTheMainWindowChild, WritesTheShot) {
    const char* out = std::getenv(kLiveShotOut);
    if (out == nullptr || QGuiApplication::platformName() != "xcb") {
        GTEST_SKIP() << "runs as the child of LiveInTheMainWindowShot";
    }
    m_host.load_all_themes();
    m_host.apply_theme(preferences::load());
    script_meeting();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window));
    // Hover the two-speaker row's second name so its text shows its speaker's underline.
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QApplication::sendEvent(element("hv-live-turn-1-speaker-1"), &enter);
    settle();
    QTest::qWait(100);
    ASSERT_NO_FATAL_FAILURE(testing::save_screen_shot(out, kLiveShotFile));
}

}  // namespace
}  // namespace halvet::ui
