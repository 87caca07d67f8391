// The main window's frame: the layout rules, the slide of the two panels on a virtual clock, the assistant's drag
// width and its save, the guards' work before each frame, and the bounds loop over a real preferences file.
#include "app/core/testing/fake_window_port.h"
#include "app/core/tests/prefs_test_support.h"
#include "app/core/windows/main/frame/frame_controller.h"
#include "app/core/windows/main/frame/frame_layout.h"
#include "testing/recording_log_sink.h"

#include <QtCore/QCoreApplication>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace halvet::windows::main {
namespace {

namespace fs = std::filesystem;

// Lets newly started UI tasks take their first step.
void settle() {
    // Handling one event can post another, so the queue is run several times rather than once.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
    }
}

// The first half follows 2t², so 0.25 gives 0.125. The second half mirrors it as 1 - 2(1 - t)², so
// 0.75 gives 0.875. Both meet at 0.5.
TEST(FrameLayout, EaseIsQuadraticInAndOut) {
    EXPECT_DOUBLE_EQ(ease(0), 0);
    EXPECT_DOUBLE_EQ(ease(0.25), 0.125);
    EXPECT_DOUBLE_EQ(ease(0.5), 0.5);
    EXPECT_DOUBLE_EQ(ease(0.75), 0.875);
    EXPECT_DOUBLE_EQ(ease(1), 1);
}

TEST(FrameLayout, PanelsCentreAndAssistantFollowTheRules) {
    struct Case {
        std::string name;
        FrameFacts facts;
        // False as soon as list_shown is false, even while the list is still sliding out.
        bool toolbar_split;
        // Empty when the panel is not drawn at all. Otherwise the box holds the visible, clipped
        // width first and the panel's full width second.
        std::optional<PanelBox> list;
        CentrePane centre;
        std::optional<PanelBox> assistant;
        // The resize handle is there only when the assistant is shown and has slid in completely.
        bool handle;
    };
    const PanelState hidden_list{.list_shown = false, .list_slide = 0};
    const PanelState both_open{.list_shown = true, .assistant_shown = true, .list_slide = 1, .assistant_slide = 1};
    // Facts a case leaves out keep their defaults, which is why cases without panels still expect
    // the list fully open at 344. The clipped width is the full width times the eased slide: at
    // 0.5 the list shows 344 * 0.5 = 172, and a 500 wide assistant shows 250. Saved widths are
    // held between 300 and 600, so 200 draws 300 and 700 draws 600.
    const std::vector<Case> cases = {
        {"list hidden at 0",
         {.panels = hidden_list, .row_count = 3},
         false,
         std::nullopt,
         CentrePane::History,
         std::nullopt,
         false},
        {"list sliding closed at 0.5",
         {.panels = {.list_shown = false, .list_slide = 0.5f}, .row_count = 3},
         false,
         PanelBox{172, 344},
         CentrePane::History,
         std::nullopt,
         false},
        {"no meetings, both panels open",
         {.panels = both_open, .chat_panel_width = 400},
         true,
         PanelBox{344, 344},
         CentrePane::Empty,
         PanelBox{400, 400},
         true},
        // The built-in sample is never shown as if it were stored; beside a listed meeting the centre is blank,
        // not "No meetings yet".
        {"the sample beside a listed meeting",
         {.row_count = 1, .viewed_is_sample = true},
         true,
         PanelBox{344, 344},
         CentrePane::Unselected,
         std::nullopt,
         false},
        {"the sample beside a listed meeting, for a tour step into the saved view",
         {.row_count = 1, .viewed_is_sample = true, .tour_shows_sample = true},
         true,
         PanelBox{344, 344},
         CentrePane::History,
         std::nullopt,
         false},
        {"the sample for a tour step into the saved view",
         {.row_count = 0, .viewed_is_sample = true, .tour_shows_sample = true},
         true,
         PanelBox{344, 344},
         CentrePane::History,
         std::nullopt,
         false},
        {"live, another meeting selected",
         {.listening = true, .row_count = 2, .live_row_selected = false},
         true,
         PanelBox{344, 344},
         CentrePane::History,
         std::nullopt,
         false},
        {"live row selected",
         {.listening = true, .row_count = 2, .live_row_selected = true},
         true,
         PanelBox{344, 344},
         CentrePane::Live,
         std::nullopt,
         false},
        {"full record over the live view",
         {.full_record_open = true, .listening = true, .row_count = 2, .live_row_selected = true},
         true,
         PanelBox{344, 344},
         CentrePane::FullRecord,
         std::nullopt,
         false},
        {"full record with no rows",
         {.full_record_open = true},
         true,
         PanelBox{344, 344},
         CentrePane::FullRecord,
         std::nullopt,
         false},
        {"saved width 200 draws 300",
         {.panels = {.assistant_shown = true, .assistant_slide = 1}, .row_count = 1, .chat_panel_width = 200},
         true,
         PanelBox{344, 344},
         CentrePane::History,
         PanelBox{300, 300},
         true},
        {"a drag's width wins, half way in",
         {.panels = {.assistant_shown = true, .assistant_slide = 0.5f},
          .frame = {.assistant_drag_width = 500, .assistant_resizing = true},
          .row_count = 1},
         true,
         PanelBox{344, 344},
         CentrePane::History,
         PanelBox{250, 500},
         false},
        {"the assistant sliding out is still drawn, without its handle",
         {.panels = {.assistant_shown = false, .assistant_slide = 0.999f}, .row_count = 1, .chat_panel_width = 700},
         true,
         PanelBox{344, 344},
         CentrePane::History,
         PanelBox{600 * ease(0.999f), 600},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FrameLayout layout = frame_layout(c.facts, 1360);
        EXPECT_EQ(layout.toolbar_split, c.toolbar_split);
        EXPECT_EQ(layout.list, c.list);
        EXPECT_EQ(layout.centre, c.centre);
        EXPECT_EQ(layout.assistant, c.assistant);
        EXPECT_EQ(layout.resize_handle, c.handle);
        // The centre gives up only the clipped widths, so it grows or shrinks together with a
        // slide. With the list at 344 and the assistant at 400, it is 1360 less the rail and 744.
        const double panels = (c.list ? c.list->clip_width : 0) + (c.assistant ? c.assistant->clip_width : 0);
        EXPECT_DOUBLE_EQ(layout.centre_width, 1360 - kRailWidth - panels);
    }
}

// Under 980 points each missing point comes off the cell: 900 is 80 short, so 344 - 80 = 264. The
// cell stops shrinking at 58, which is reached at 694 (344 - 286), and 500 gives the same 58.
TEST(FrameLayout, BelowTheLeastWidthTheCellOverTheListGivesUpTheDifference) {
    struct Case {
        double window;
        double chrome;
    };
    // 1600x1000 at scale 2 is 800 points wide: the detail controls keep the 580 points they have at 980.
    const Case cases[] = {{1360, 344}, {980, 344}, {979, 343}, {900, 264}, {800, 164}, {694, 58}, {500, 58}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.window);
        const FrameLayout layout = frame_layout({.row_count = 1}, c.window);
        EXPECT_DOUBLE_EQ(layout.chrome_width, c.chrome);
        // The list itself keeps its width.
        EXPECT_EQ(layout.list, (PanelBox{344, 344}));
    }
    // With the list hidden there is no cell over it, so the width is 0 even in a window that is
    // too narrow.
    const FrameLayout hidden = frame_layout({.panels = {.list_shown = false, .list_slide = 0}, .row_count = 1}, 800);
    EXPECT_FALSE(hidden.toolbar_split);
    EXPECT_EQ(hidden.chrome_width, 0);
}

// The width is the window's width less the pointer's x, held between 300 and 600. A pointer 80
// from the edge gives 300 and one 900 away gives 600. At 1400 the distance is -40, which also ends
// at the lower limit.
TEST(FrameLayout, DragWidthIsTheDistanceFromTheRightEdgeWithinItsLimits) {
    EXPECT_FLOAT_EQ(drag_width(1360, 1360 - 80), 300);
    EXPECT_FLOAT_EQ(drag_width(1360, 1360 - 450), 450);
    EXPECT_FLOAT_EQ(drag_width(1360, 1360 - 900), 600);
    EXPECT_FLOAT_EQ(drag_width(1360, 1400), 300);  // past the edge
}

// The guards' two calls, in the order they come.
class RecordingGuards final : public FrameGuards {
public:
    void forget_cleared_dismissals() override { calls.push_back("forget"); }
    std::vector<WarningBanner> warnings() override {
        calls.push_back("warnings");
        // One fixed banner is enough to recognise later that the controller kept this very list.
        return {WarningBanner{.id = "api-key", .text = "No key", .kept_out_of_toolbar = false}};
    }
    std::vector<std::string> calls;
};

// Runs a FrameController on a hand-moved clock and a fake window port, with a preferences store
// that writes a real file in a temporary home. Counters record saves and callbacks, so a test can
// tell that something happened once, or not at all.
class FrameControllerTest : public ::testing::Test {
protected:
    FrameControllerTest() {
        // This has to come before the load below, so that loading and saving both use the
        // temporary home. The fixed locale keeps the defaults independent of the machine.
        preferences::configure(
            {.files = {.env = home.env(), .log = &log}, .detect_locale = [] { return i18n::UiLocale::EnUs; }});
        stderr_path = home.temp.path() / "stderr.txt";
        // The store prints to this file in place of the real stderr, so a test can read back what
        // was printed.
        stderr_fd = ::open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        prefs = std::make_shared<PreferencesStore>(preferences::load(), PreferencesStore::Options{
                                                                            .save =
                                                                                [this](const AppPreferences& p) {
                                                                                    // Counted before the write, so failed attempts are
                                                                                    // included in saves.
                                                                                    ++saves;
                                                                                    return preferences::save(p);
                                                                                },
                                                                            .log = &log,
                                                                            .stderr_fd = stderr_fd,
                                                                        });
        // The clock, port and guards are shared with the controller, so a test can change them
        // after this and the controller sees it.
        frame = std::make_unique<FrameController>(FrameServices{
            .clock = clock,
            .window = port,
            .prefs = prefs,
            .guards = guards,
            .keep_chat_at_end = [this] { ++chat_kept_at_end; },
            .notify = [this] { ++notifies; },
        });
    }
    ~FrameControllerTest() override {
        // The controller goes first, while the clock, port and store it uses still exist and
        // before the descriptor is closed.
        frame.reset();
        ::close(stderr_fd);
        // The configuration is global and still points to this fixture's log and home, which are
        // destroyed right after this body. It is replaced so that no later test reaches them.
        preferences::configure({.files = {.env = testing_shell::homeless_env()}});
    }

    fs::path file() const { return home.app_dir() / "preferences.json"; }
    // The list's slide comes first and the assistant's second, with 0 for closed and 1 for open.
    std::pair<float, float> slides() const { return {frame->panels().list_slide, frame->panels().assistant_slide}; }

    testing_shell::DataHome home;
    testing::RecordingLogSink log;
    fs::path stderr_path;
    int stderr_fd = -1;
    int saves = 0;
    int chat_kept_at_end = 0;
    int notifies = 0;
    // Time stands still unless a test calls advance(), which also runs the timers that fall due.
    entity::ManualUiClock clock;
    testing::FakeWindowPort port;
    RecordingGuards guards;
    std::shared_ptr<PreferencesStore> prefs;
    std::unique_ptr<FrameController> frame;
};

TEST_F(FrameControllerTest, EachFrameForgetsClearedDismissalsBeforeItReadsTheWarningsOnce) {
    const auto& warnings = frame->begin_frame();
    EXPECT_EQ(guards.calls, (std::vector<std::string>{"forget", "warnings"}));
    ASSERT_EQ(warnings.size(), 1U);
    // frame_warnings() returns what begin_frame() collected. It does not ask the guards again, as
    // the call list after the second frame shows.
    EXPECT_EQ(frame->frame_warnings()[0].id, "api-key");
    (void)frame->begin_frame();
    EXPECT_EQ(guards.calls, (std::vector<std::string>{"forget", "warnings", "forget", "warnings"}));
}

TEST_F(FrameControllerTest, ASlideMovesBothPanelsLinearlyOver180Ms) {
    // The shown flags are the targets and the slide values the current positions. The flags are
    // set first, then drive_slide() moves the positions towards them.
    frame->panels().list_shown = false;
    frame->panels().assistant_shown = true;
    frame->drive_slide();
    // The generation goes up inside the call itself, before the slide's task has taken a step.
    EXPECT_EQ(frame->panels().slide_generation, 1U);
    settle();
    EXPECT_EQ(slides(), std::make_pair(1.0f, 0.0f));  // at 0 ms
    clock.advance(88);                                // the frame before 90 ms: every 8 ms
    // The stored slide is linear in time. Easing is applied only when the layout turns it into a
    // width.
    EXPECT_FLOAT_EQ(frame->panels().list_slide, 1 - 88.0f / 180);
    EXPECT_FLOAT_EQ(frame->panels().assistant_slide, 88.0f / 180);
    EXPECT_GT(chat_kept_at_end, 0);  // the conversation stays at its end while the assistant shows
    // Frames fall on multiples of 8 ms: 176 is still inside the slide, and 184 is the first past
    // 180. The fraction is capped at 1, so both panels land exactly on their ends.
    clock.advance(96);               // 184 ms: the first frame past the end
    EXPECT_EQ(slides(), std::make_pair(0.0f, 1.0f));
    EXPECT_EQ(clock.pending(), 0U) << "the slide has ended";
}

TEST_F(FrameControllerTest, ASecondToggleContinuesFromWhereThePanelsAreAndStopsTheFirst) {
    frame->panels().list_shown = false;
    frame->drive_slide();
    settle();
    clock.advance(88);
    // No frame is due between 88 and 90 ms, so the position is still that of 88 ms: 1 - 88/180,
    // about 0.511.
    clock.advance(2);  // 90 ms
    const float list_at_toggle = frame->panels().list_slide;
    EXPECT_FLOAT_EQ(list_at_toggle, 1 - 88.0f / 180);

    frame->panels().list_shown = true;
    frame->drive_slide();
    settle();
    // The new slide's first step is at its own 0 ms, so the panel does not jump when the direction
    // changes.
    EXPECT_FLOAT_EQ(frame->panels().list_slide, list_at_toggle);
    clock.advance(88);
    // The remaining distance again takes a full 180 ms: after 88 ms the list is at 0.511 + 0.489 *
    // 0.489, about 0.75.
    EXPECT_FLOAT_EQ(frame->panels().list_slide, list_at_toggle + (1 - list_at_toggle) * 88.0f / 180);
    // This goes well past the end of both slides. Had the first one kept running, it would have
    // written 0 over the list's position.
    clock.advance(200);
    EXPECT_FLOAT_EQ(frame->panels().list_slide, 1.0f) << "the first slide no longer pulls the list closed";
    EXPECT_EQ(clock.pending(), 0U);
}

TEST_F(FrameControllerTest, AClockGoingBackCountsAsTheStart) {
    // now_ms() returns a value the test sets by hand, while timers go to an inner manual clock.
    // That clock is not advanced here, so only the slide's first step runs.
    struct BackwardsClock final : entity::UiClock {
        std::int64_t now_ms() const override { return now; }
        entity::TimerId schedule(std::int64_t delay_ms, std::function<void()> fn) override {
            return inner.schedule(delay_ms, std::move(fn));
        }
        void cancel(entity::TimerId id) override { inner.cancel(id); }
        std::int64_t now = 1000;
        entity::ManualUiClock inner;
    } backwards;
    // Declared after the clock, so it is destroyed before the clock it uses.
    FrameController frame_on_it(FrameServices{.clock = backwards, .window = port, .prefs = prefs, .guards = guards});
    frame_on_it.panels().list_shown = false;
    frame_on_it.drive_slide();
    // The slide was asked for at 1000 and its first step reads 400. Taken as it is, -600 ms would
    // put the list at 1 + 600/180, about 4.3. Counting it as 0 ms leaves the list at 1.
    backwards.now = 400;
    settle();
    EXPECT_FLOAT_EQ(frame_on_it.panels().list_slide, 1.0f);
}

TEST_F(FrameControllerTest, TheRailShowsTheListAndHidesTheAssistantWithASlide) {
    frame->panels() = PanelState{.list_shown = false, .assistant_shown = true, .list_slide = 0, .assistant_slide = 1};
    // Both flags change within the call, and the positions follow over the usual 180 ms.
    frame->show_list();
    EXPECT_FALSE(frame->panels().assistant_shown);
    EXPECT_TRUE(frame->panels().list_shown);
    settle();
    clock.advance(184);
    EXPECT_EQ(slides(), std::make_pair(1.0f, 0.0f));
}

TEST_F(FrameControllerTest, ClosingTheAssistantAtOnceRestoresTheListItHad) {
    frame->panels() = PanelState{.list_shown = false,
                                 .list_shown_before_assistant = true,
                                 .assistant_shown = true,
                                 .list_slide = 0,
                                 .assistant_slide = 1};
    // Neither events nor the clock run after this call, so the positions must jump to their ends
    // directly. The list comes back because list_shown_before_assistant is true, and the
    // generation still goes up by one.
    frame->close_assistant_now();
    EXPECT_EQ(frame->panels(), (PanelState{.list_shown = true,
                                           .list_shown_before_assistant = true,
                                           .assistant_shown = false,
                                           .list_slide = 1,
                                           .assistant_slide = 0,
                                           .slide_generation = 1}));
}

TEST_F(FrameControllerTest, TheReleaseOfADragSavesItsWidthOnce) {
    // Pointer moves count only between begin_assistant_resize() and end_assistant_resize(). Before
    // that, no width is recorded.
    frame->drag_assistant(1360, 1000);  // no drag runs
    EXPECT_FALSE(frame->state().assistant_drag_width.has_value());
    frame->begin_assistant_resize();
    frame->drag_assistant(1360, 1360 - 80);
    EXPECT_EQ(frame->state().assistant_drag_width, 300.0f);
    frame->drag_assistant(1360, 1360 - 900);
    EXPECT_EQ(frame->state().assistant_drag_width, 600.0f);
    // Moves change only the state in memory, and the file is written once on release.
    EXPECT_EQ(saves, 0);
    frame->end_assistant_resize();
    EXPECT_EQ(saves, 1);
    // The release clears the drag width and the resizing flag together, so from here the saved
    // preference decides the width.
    EXPECT_EQ(frame->state(), FrameState{});
    EXPECT_FLOAT_EQ(preferences::load().chat_panel_width, 600);
    frame->end_assistant_resize();  // a release with no drag does nothing
    EXPECT_EQ(saves, 1);
}

TEST_F(FrameControllerTest, BoundsOfANormalWindowAreSavedWithinTwoSecondsAndOnlyWhenChanged) {
    // The loop reads the port anew at each tick, so the frame may be set after the start.
    frame->start_bounds_loop();
    port.window_frame = {.x = 10, .y = 20, .width = 1360, .height = 860};
    // One tick passes in each state. The frame already differs from the stored bounds, so only the
    // window's state holds the save back.
    for (auto state : {WindowState::Maximized, WindowState::FullScreen}) {
        port.window_state = state;
        clock.advance(kBoundsLoopMs);
    }
    EXPECT_EQ(saves, 0);
    EXPECT_FALSE(fs::exists(file()));

    port.window_state = WindowState::Normal;
    clock.advance(kBoundsLoopMs);
    EXPECT_EQ(saves, 1);
    // The bounds are stored as x, y, width, height, and are read back from the file here rather
    // than from the store.
    EXPECT_EQ(preferences::load().main_window_bounds, (std::array<float, 4>{10, 20, 1360, 860}));
    clock.advance(3 * kBoundsLoopMs);
    EXPECT_EQ(saves, 1) << "an unchanged frame is not written";

    // A change in a single coordinate is enough for a new save.
    port.window_frame.x = 300;  // moved
    clock.advance(kBoundsLoopMs);
    EXPECT_EQ(saves, 2);
    EXPECT_EQ(preferences::load().main_window_bounds, (std::array<float, 4>{300, 20, 1360, 860}));
}

TEST_F(FrameControllerTest, AFailedBoundsSaveIsLoggedPrintedAndTriedAgain) {
    // The file's place is taken by a folder: the rename fails, also for root.
    fs::create_directories(file());
    frame->start_bounds_loop();
    port.window_frame = {.x = 5, .y = 5, .width = 1000, .height = 700};
    clock.advance(kBoundsLoopMs);
    EXPECT_EQ(saves, 1);
    // The store keeps the error of its last failed save, and the loop's retry below depends on it.
    ASSERT_TRUE(prefs->save_error().has_value());
    const std::string error = *prefs->save_error();
    // The log and stderr get the same message, each with its own prefix and once for this one
    // failure.
    EXPECT_EQ(log.formatted(), std::vector<std::string>{"ERROR prefs: failed to persist preferences: " + error});
    EXPECT_EQ(testing_shell::read_file(stderr_path), "halvet: failed to persist preferences: " + error + "\n");

    clock.advance(kBoundsLoopMs);
    EXPECT_EQ(saves, 2) << "the stored value equals the frame, but it was never written";
    // With the folder gone the next tick can write the file. Success clears the error, and after
    // that an unchanged frame is skipped again.
    fs::remove(file());
    clock.advance(kBoundsLoopMs);
    EXPECT_EQ(saves, 3);
    EXPECT_FALSE(prefs->save_error().has_value());
    EXPECT_EQ(preferences::load().main_window_bounds, (std::array<float, 4>{5, 5, 1000, 700}));
    clock.advance(kBoundsLoopMs);
    EXPECT_EQ(saves, 3);
}

TEST_F(FrameControllerTest, TheLoopsEndWithTheController) {
    frame->start_bounds_loop();
    frame->panels().list_shown = false;
    frame->drive_slide();
    settle();
    // The controller goes while a slide is under way and the bounds loop is running. Any timer
    // left behind would call into a destroyed object.
    frame.reset();
    // Five periods would have been enough for several saves. That nothing is pending afterwards
    // shows both loops ended instead of rescheduling themselves.
    clock.advance(5 * kBoundsLoopMs);
    EXPECT_EQ(saves, 0);
    EXPECT_EQ(clock.pending(), 0U);
}

}  // namespace
}  // namespace halvet::windows::main
