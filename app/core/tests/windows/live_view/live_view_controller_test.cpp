// The live view's controller over a meeting on fake channels and virtual time: the list state spliced at its tail,
// the follow of new text (the extent the live session reads, the scroll 16 ms later), the toolbar's buttons on a
// real preferences file, and the summary panel.
#include "app/core/windows/main/live_view/live_view_controller.h"

#include "app/core/tests/live/meeting_support.h"
#include "app/core/tests/prefs_test_support.h"
#include "testing/recording_log_sink.h"

#include <QtCore/QCoreApplication>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace halvet::windows::main {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kRowPx = 50;

class LiveViewControllerTest : public test::LiveMeetingTest {
protected:
    void SetUp() override {
        test::LiveMeetingTest::SetUp();
        preferences::configure(
            {.files = {.env = home.env(), .log = &log}, .detect_locale = [] { return i18n::UiLocale::EnUs; }});
        stderr_path = home.temp.path() / "stderr.txt";
        stderr_fd = ::open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        store = std::make_shared<PreferencesStore>(preferences::load(),
                                                   PreferencesStore::Options{.log = &log, .stderr_fd = stderr_fd});
        entity::subscribe(store.get(), &context, [this](const PreferencesEvent&) { ++prefs_events; });
        view = std::make_unique<LiveViewController>(LiveViewServices{
            .live = controller(),
            .clock = ui_clock,
            .prefs = store,
            .set_system_tts_enabled = [this](bool enabled) { tts_calls.push_back(enabled); },
            .set_font_scale = [this](float scale) { font_scales.push_back(scale); },
            .log = &log,
        });
        // The live session reads the extent and asks for the scroll through its window, as in the application.
        window->extent_source = [this] { return view ? view->live_list_extent() : ListExtent{}; };
        window->on_scroll_to_bottom = [this] {
            if (view) {
                view->scroll_live_to_bottom();
            }
        };
        window->on_reset_display = [this] {
            if (view) {
                view->reset_live_display();
            }
        };
    }
    void TearDown() override {
        view.reset();
        // Scrolls still waiting on the virtual UI clock end now, without a view: a task left waiting on a clock that
        // goes with the fixture is never resumed nor freed.
        let_scroll_run();
        ::close(stderr_fd);
        preferences::configure({.files = {.env = testing_shell::homeless_env()}});
        test::LiveMeetingTest::TearDown();
    }

    // A frame as the widget draws it: spliced, every row measured at 50 px in a 300 px view.
    LiveFrame draw() {
        LiveFrame frame = view->prepare_frame();
        ListMeasures measures{.viewport_height = 300};
        for (int row = 0; row < view->state().list.item_count(); ++row) {
            measures.item_heights.emplace_back(row, kRowPx);
        }
        view->measure_list(measures);
        return frame;
    }

    void source_turn(const std::string& key, const std::string& text) {
        final_turn(ChannelKind::System, test::transcript("system", key, text, "speaker-1", SegmentationMode::Source));
        draw();
    }

    // The scroll task starts on the next event-loop turn and waits 16 ms of the UI clock.
    void let_scroll_run() {
        QCoreApplication::processEvents();
        ui_clock.advance(kScrollToEndDelayMs);
        QCoreApplication::processEvents();
    }

    testing_shell::DataHome home;
    testing::RecordingLogSink log;
    fs::path stderr_path;
    int stderr_fd = -1;
    QObject context;
    std::shared_ptr<PreferencesStore> store;
    int prefs_events = 0;
    std::vector<bool> tts_calls;
    std::vector<float> font_scales;
    std::unique_ptr<LiveViewController> view;
};

TEST_F(LiveViewControllerTest, TheListIsSplicedAtItsTailAndKeepsMeasuredHeights) {
    start(SessionMode::Translate);
    EXPECT_TRUE(draw().tables->rows.empty());
    for (int i = 0; i < 5; ++i) {
        source_turn("s" + std::to_string(i), "turn " + std::to_string(i));
    }
    const ListState& list = view->state().list;
    ASSERT_EQ(list.item_count(), 5);
    view->measure_list({.viewport_height = 300, .item_heights = {{2, 120}}});
    view->prepare_frame();  // 5 -> 5: nothing spliced
    EXPECT_EQ(list.heights().height(2), 120);

    partial_turn(ChannelKind::Mic, test::transcript("mic", "m1", "still", std::nullopt, SegmentationMode::Source));
    partial_turn(ChannelKind::System,
                 test::transcript("system", "p1", "talking", "speaker-1", SegmentationMode::Source));
    const LiveFrame grown = view->prepare_frame();  // 5 -> 7
    EXPECT_EQ(list.item_count(), 7);
    EXPECT_EQ(grown.toolbar.count, "7");
    EXPECT_EQ(list.heights().height(2), 120);
    EXPECT_FALSE(list.heights().measured(6));

    state().pending.clear();
    view->prepare_frame();  // 7 -> 5
    EXPECT_EQ(list.item_count(), 5);
    EXPECT_EQ(list.heights().height(2), 120);
}

// The view keeps one set of tables and each frame names the rows whose content changed since the last one.
TEST_F(LiveViewControllerTest, AFrameNamesTheRowsThatChanged) {
    start(SessionMode::Translate);
    EXPECT_TRUE(draw().rows_reset) << "the first frame shows every row anew";
    for (int i = 0; i < 3; ++i) {
        source_turn("s" + std::to_string(i), "turn " + std::to_string(i));
    }
    partial_turn(ChannelKind::System,
                 test::transcript("system", "p1", "a long partial", "speaker-1", SegmentationMode::Source));
    const LiveFrame grown = view->prepare_frame();
    EXPECT_FALSE(grown.rows_reset);
    EXPECT_EQ(grown.changed_rows, std::vector<std::size_t>{2}) << "the row that was last";
    EXPECT_EQ(grown.tables->rows, live_rows(state().live_sets, state().pending));

    partial_turn(ChannelKind::System,
                 test::transcript("system", "p1", "a longer partial", "speaker-1", SegmentationMode::Source));
    EXPECT_EQ(view->prepare_frame().changed_rows, std::vector<std::size_t>{3});
    EXPECT_TRUE(view->prepare_frame().changed_rows.empty()) << "nothing changed";

    final_turn(ChannelKind::System,
               test::transcript("system", "p1", "a longer partial.", "speaker-1", SegmentationMode::Source));
    const LiveFrame committed = view->prepare_frame();
    EXPECT_EQ(committed.changed_rows, std::vector<std::size_t>{3}) << "the partial's row took the final";
    EXPECT_EQ(committed.tables, grown.tables);
    EXPECT_EQ(committed.tables->rows, live_rows(state().live_sets, state().pending));
}

TEST_F(LiveViewControllerTest, NewTextIsFollowedOnlyWithinAHundredPixelsOfTheEnd) {
    // Translation first, and no translation turn at all: the end is still the end of the rows shown.
    config.priority = SegmentationMode::Translation;
    start(SessionMode::Translate);
    for (int i = 0; i < 20; ++i) {
        source_turn("s" + std::to_string(i), "turn");
    }
    const ListState& list = view->state().list;
    ASSERT_EQ(list.max_offset(), 20 * kRowPx - 300);

    view->scroll_list_to(list.max_offset() - 99);
    EXPECT_FALSE(draw().jump_pill);
    const auto scrolls = window->scrolls_to_bottom;
    source_turn("next", "more");
    EXPECT_EQ(window->scrolls_to_bottom, scrolls + 1);
    QCoreApplication::processEvents();
    ui_clock.advance(kScrollToEndDelayMs - 1);
    QCoreApplication::processEvents();
    draw();
    EXPECT_NE(list.distance_to_end(), 0);  // not before 16 ms
    ui_clock.advance(1);
    QCoreApplication::processEvents();
    draw();
    EXPECT_EQ(list.distance_to_end(), 0);
    EXPECT_EQ(list.offset(), 21 * kRowPx - 300);

    // 100 px above the end: the pill shows and new text leaves the position alone.
    view->scroll_list_to(list.max_offset() - 100);
    EXPECT_TRUE(draw().jump_pill);
    const std::int64_t kept = list.offset();
    source_turn("later", "still more");
    let_scroll_run();
    draw();
    EXPECT_EQ(window->scrolls_to_bottom, scrolls + 1);
    EXPECT_EQ(list.offset(), kept);

    // The pill's press scrolls to the end.
    view->scroll_live_to_bottom();
    let_scroll_run();
    EXPECT_FALSE(draw().jump_pill);
    EXPECT_EQ(list.distance_to_end(), 0);

    // Kept to its end, the list needs no timer and no redraw for the next words: it shows them as they come.
    ASSERT_TRUE(list.pinned_to_end());
    int notified = 0;
    entity::observe(view.get(), view.get(), [&notified] { ++notified; });
    const std::size_t timers = ui_clock.pending();
    view->scroll_live_to_bottom();
    EXPECT_EQ(ui_clock.pending(), timers);
    let_scroll_run();
    EXPECT_EQ(notified, 0);
    source_turn("last", "words");
    draw();
    EXPECT_EQ(list.distance_to_end(), 0);
}

TEST_F(LiveViewControllerTest, AShortListAlwaysFollowsAndAGoneViewScrollsNothing) {
    start(SessionMode::Translate);
    source_turn("s1", "one");
    EXPECT_FALSE(draw().jump_pill);
    const auto scrolls = window->scrolls_to_bottom;
    source_turn("s2", "two");
    EXPECT_EQ(window->scrolls_to_bottom, scrolls + 1);

    view->scroll_list_to(0);  // not kept to the end: the press starts a scroll
    view->scroll_live_to_bottom();
    QCoreApplication::processEvents();
    view.reset();
    ui_clock.advance(kScrollToEndDelayMs);
    QCoreApplication::processEvents();  // the task finds the view gone and ends without touching it
    EXPECT_EQ(window->scrolls_to_bottom, scrolls + 1);
}

TEST_F(LiveViewControllerTest, CaptionWindowToggleSavesThePreference) {
    config.hud_enabled = true;
    start(SessionMode::Translate);
    view->toggle_hud();
    QCoreApplication::processEvents();
    EXPECT_FALSE(store->prefs().hud_enabled);
    EXPECT_FALSE(preferences::load().hud_enabled);  // read back from preferences.json
    EXPECT_EQ(prefs_events, 1);
    EXPECT_EQ(log.formatted(), (std::vector<std::string>{"INFO live_view: HUD enabled -> false",
                                                         "INFO prefs: preferences saved (provider=OpenAIRealtime)"}));
}

TEST_F(LiveViewControllerTest, AnUnwritablePreferencesFolderKeepsTheValueForThisRun) {
    config.hud_enabled = true;
    start(SessionMode::Translate);
    // The file's place is taken by a folder: the save fails.
    fs::create_directories(home.app_dir() / "preferences.json" / "occupied");
    view->toggle_hud();
    QCoreApplication::processEvents();
    EXPECT_FALSE(store->prefs().hud_enabled);  // kept for this run
    EXPECT_TRUE(preferences::load().hud_enabled);
    EXPECT_EQ(prefs_events, 1);
    const std::vector<std::string> lines = log.formatted();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "INFO live_view: HUD enabled -> false");
    EXPECT_TRUE(lines[1].starts_with("ERROR prefs: failed to persist preferences: ")) << lines[1];
    EXPECT_TRUE(testing_shell::read_file(stderr_path).starts_with("halvet: failed to persist preferences: "));
}

TEST_F(LiveViewControllerTest, PeerVoiceFontScaleAndPriority) {
    start(SessionMode::Translate);
    view->toggle_peer_voice();
    view->toggle_peer_voice();
    EXPECT_EQ(tts_calls, (std::vector<bool>{false, true}));
    EXPECT_FALSE(controller().config().live_view_toggle);

    controller().config_owner().choose_font_scale(1.3f);
    view->cycle_font_scale();
    controller().config_owner().choose_font_scale(1.45f);
    view->cycle_font_scale();
    EXPECT_EQ(font_scales, (std::vector<float>{1.0f, 1.0f}));

    controller().config_owner().set_priority(SegmentationMode::Translation);
    view->toggle_display_priority();
    EXPECT_EQ(controller().config().priority, SegmentationMode::Source);
    controller().config_owner().set_mode(SessionMode::FaceToFace);
    view->toggle_display_priority();
    EXPECT_TRUE(controller().config().dual_display);
    EXPECT_EQ(controller().config().priority, SegmentationMode::Source);
}

TEST_F(LiveViewControllerTest, SummaryPanelOpensWithTwoBeatsAndClosesOnNewMeeting) {
    start(SessionMode::Translate);
    state().beats = {{.text = "a", .from_sec = 0, .to_sec = 60}};
    view->toggle_summary();
    EXPECT_FALSE(view->state().summary_expanded);  // one beat: nothing to open

    state().beats.push_back({.text = "b", .from_sec = 60, .to_sec = 120});
    state().beats.push_back({.text = "c", .from_sec = 120, .to_sec = 180});
    view->toggle_summary();
    ASSERT_TRUE(view->state().summary_expanded);
    const LiveFrame open = view->prepare_frame();
    ASSERT_EQ(open.panel_rows.size(), 2u);
    EXPECT_EQ(open.panel_rows[0].k, 2u);
    EXPECT_EQ(open.summary.right, SummaryBarRight::Collapse);
    const ListState& panel = view->state().summary_list;
    view->measure_summary_list({.viewport_height = 36, .item_heights = {{0, 36}, {1, 36}}});
    EXPECT_EQ(panel.distance_to_end(), 0);  // opened at its most recent rows

    // Extracting while open: the dots, and the bar still closes.
    state().beat_in_flight = true;
    EXPECT_EQ(view->prepare_frame().summary.right, SummaryBarRight::Extracting);
    view->toggle_summary();
    EXPECT_FALSE(view->state().summary_expanded);
    view->toggle_summary();
    view->close_summary();  // the scrim
    EXPECT_FALSE(view->state().summary_expanded);

    // The countdown stands still while the meeting is paused.
    state().beats.clear();
    state().beat_in_flight = false;
    run_for(30s);
    const std::string at_thirty = view->prepare_frame().summary.status;
    EXPECT_EQ(at_thirty, "First summary in about 60s");
    controller().toggle_pause();
    run_for(20s);
    EXPECT_EQ(view->prepare_frame().summary.status, at_thirty);

    // Ending the meeting closes the panel and shows the newest beat at full strength.
    state().beats = {{.text = "a"}, {.text = "b"}};
    view->toggle_summary();
    state().reveal = 0.2f;
    controller().toggle_pause();
    end();
    EXPECT_FALSE(view->state().summary_expanded);
    EXPECT_FLOAT_EQ(state().reveal, 1.0f);
}

}  // namespace
}  // namespace halvet::windows::main
