// When the caption window opens and closes, and its size and place, over a live meeting on fake channels, a real
// preferences file, the manual UI clock and scripted caption windows: one queued open shown on a later turn, the
// abort and failure lines, the close that keeps the meeting and the user's close that ends it, the saved origin, the
// anchored resize, the refit after a drag to another screen and the dismissal.
#include "app/core/windows/hud/caption_window_controller.h"

#include "app/core/shell/preferences.h"
#include "app/core/testing/scripted_caption_windows.h"
#include "app/core/tests/live/meeting_support.h"
#include "app/core/tests/prefs_test_support.h"
#include "testing/recording_log_sink.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QObject>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace halvet::windows::hud {
namespace {

using Calls = std::vector<std::string>;

class CaptionWindowControllerTest : public test::LiveMeetingTest {
protected:
    void SetUp() override {
        test::LiveMeetingTest::SetUp();
        preferences::configure({.files = {.env = home.env(), .log = &log}});
        store = std::make_shared<PreferencesStore>(preferences::load(),
                                                   PreferencesStore::Options{.save =
                                                                                 [this](const AppPreferences& p) {
                                                                                     ++saves;
                                                                                     return preferences::save(p);
                                                                                 },
                                                                             .log = &log});
        // The main display, and a smaller one to its right.
        const HudScreen main_display{.frame = {0, 0, 1440, 900}, .visible = {0, 25, 1440, 875}};
        windows->screen_list = {.all = {main_display, {.frame = {1440, 0, 1024, 768}, .visible = {1440, 0, 1024, 740}}},
                                .main_window = main_display,
                                .main = main_display};
        caption = std::make_unique<CaptionWindowController>(CaptionWindowServices{
            .windows = windows,
            .prefs = store,
            .clock = ui_clock,
            .owner = &owner,
            .facts = [this] { return facts; },
            .layout = [this] { return main::caption_layout(controller().config()); },
            .end_and_save =
                [this] {
                    ++ends;
                    controller().end_and_save_session();
                },
            .log = &log,
        });
    }
    void TearDown() override {
        caption.reset();
        preferences::configure({.files = {.env = testing_shell::homeless_env()}});
        test::LiveMeetingTest::TearDown();
    }

    // A Translate meeting records while the main window is out of sight.
    void record_out_of_sight() {
        start(SessionMode::Translate);
        facts = {.listening = true, .main_visible = false, .live_view = true, .hud_enabled = true};
    }
    // The deferred effects, then the later turn.
    void run_queued() {
        QCoreApplication::processEvents();
        ui_clock.advance(0);
    }
    void sync_and_run() {
        caption->sync();
        run_queued();
    }
    std::size_t logged(const std::string& line) const { return std::ranges::count(log.lines(), line); }

    testing_shell::DataHome home;
    testing::RecordingLogSink log;
    std::shared_ptr<PreferencesStore> store;
    int saves = 0;
    int ends = 0;
    QObject owner;
    HudFacts facts;
    std::shared_ptr<testing::ScriptedCaptionWindows> windows = std::make_shared<testing::ScriptedCaptionWindows>();
    std::unique_ptr<CaptionWindowController> caption;
};

TEST_F(CaptionWindowControllerTest, OneQueuedOpenPlacedAndShownOnALaterTurn) {
    caption->sync();
    EXPECT_FALSE(caption->state().hud_open_pending) << "nothing records";
    record_out_of_sight();
    caption->sync();
    caption->sync();
    EXPECT_TRUE(caption->state().hud_open_pending);
    EXPECT_TRUE(windows->take_calls().empty()) << "never inside the update that decided it";

    QCoreApplication::processEvents();
    EXPECT_EQ(windows->take_calls(), (Calls{"open 1 720x206"}));
    EXPECT_EQ(caption->state().hud_window, 1u);
    EXPECT_FALSE(caption->state().hud_open_pending);
    EXPECT_TRUE(caption->hud_open());
    ui_clock.advance(0);
    EXPECT_EQ(windows->take_calls(), (Calls{"show 1 at (700, 45)"}));

    sync_and_run();
    EXPECT_TRUE(windows->take_calls().empty());
}

TEST_F(CaptionWindowControllerTest, AnOpenWhoseStateFlippedInTheQueueIsAborted) {
    struct Case {
        const char* name;
        std::function<void(HudFacts&, CaptionWindowController&)> flip;
    };
    const std::vector<Case> cases = {
        {"the live meeting came back into sight", [](HudFacts& f, CaptionWindowController&) { f.main_visible = true; }},
        {"the switch went off", [](HudFacts& f, CaptionWindowController&) { f.hud_enabled = false; }},
        {"dismissed", [](HudFacts&, CaptionWindowController& caption) { caption.dismiss(); }},
    };
    record_out_of_sight();
    for (const Case& c : cases) {
        facts.main_visible = false;
        facts.hud_enabled = true;
        caption->sync();
        c.flip(facts, *caption);
        run_queued();
        EXPECT_FALSE(caption->state().hud_open_pending) << c.name;
        EXPECT_FALSE(caption->state().hud_window) << c.name;
    }
    EXPECT_TRUE(windows->take_calls().empty());
    EXPECT_EQ(logged("HUD open aborted (state flipped back in queue)"), cases.size());
}

TEST_F(CaptionWindowControllerTest, AFailedOpenIsLoggedAndTheNextCheckTriesAgain) {
    record_out_of_sight();
    windows->fail_open = true;
    sync_and_run();
    EXPECT_EQ(logged("HUD open FAILED (open_window error)"), 1u);
    EXPECT_FALSE(caption->state().hud_window);
    EXPECT_FALSE(caption->state().hud_open_pending);

    windows->fail_open = false;
    sync_and_run();
    EXPECT_EQ(windows->take_calls(), (Calls{"open failed", "open 1 720x206", "show 1 at (700, 45)"}));
    EXPECT_EQ(caption->state().hud_window, 1u);
}

TEST_F(CaptionWindowControllerTest, ACloseBySyncKeepsTheMeetingTheUsersCloseEndsItOnce) {
    record_out_of_sight();
    sync_and_run();
    windows->move(1, 300, 200);
    windows->take_calls();

    // Back on the live meeting: closed, the origin saved, the meeting goes on.
    facts.main_visible = true;
    caption->sync();
    EXPECT_FALSE(caption->state().hud_window);
    EXPECT_EQ(logged("HUD closing (listening=true, main_visible=true, live_view=true)"), 1u);
    EXPECT_TRUE(windows->take_calls().empty()) << "removed after the update";
    QCoreApplication::processEvents();
    EXPECT_EQ(windows->take_calls(), (Calls{"remove 1"}));
    EXPECT_EQ(store->prefs().hud_last_origin, (std::array<float, 2>{300, 200}));
    EXPECT_EQ(preferences::load().hud_last_origin, (std::array<float, 2>{300, 200}));
    EXPECT_EQ(logged("HUD position saved: (300, 200)"), 1u);
    EXPECT_TRUE(state().listening);
    EXPECT_EQ(ends, 0);

    // Out of sight again: it opens where it was left. The user closes it there: the meeting ends once, and the
    // unchanged origin writes nothing.
    facts.main_visible = false;
    sync_and_run();
    EXPECT_EQ(windows->take_calls(), (Calls{"open 2 720x206", "show 2 at (300, 200)"}));
    const int saves_before = saves;
    windows->user_close(2);
    EXPECT_FALSE(caption->state().hud_window);
    EXPECT_EQ(ends, 1);
    EXPECT_FALSE(state().listening);
    facts.listening = false;
    sync_and_run();
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(saves, saves_before);
    EXPECT_TRUE(windows->take_calls().empty());
    settle();
}

TEST_F(CaptionWindowControllerTest, AnUnknownPositionSavesNothing) {
    record_out_of_sight();
    sync_and_run();
    windows->positions_known = false;
    facts.main_visible = true;
    sync_and_run();
    EXPECT_EQ(windows->take_calls(), (Calls{"open 1 720x206", "show 1 at (700, 45)", "remove 1"}));
    EXPECT_FALSE(store->prefs().hud_last_origin);
    EXPECT_EQ(saves, 0);
}

TEST_F(CaptionWindowControllerTest, AResizeKeepsTheTopEdgeAndMovesLeftAtTheScreensRightEdge) {
    caption->resize_hud_to_cfg(main::caption_layout(controller().config()));
    run_queued();
    EXPECT_TRUE(windows->take_calls().empty()) << "no window, no resize";

    record_out_of_sight();
    sync_and_run();
    windows->take_calls();
    controller().config_owner().choose_font_scale(1.2F);
    caption->resize_hud_to_cfg(main::caption_layout(controller().config()));
    EXPECT_TRUE(windows->take_calls().empty());
    run_queued();
    EXPECT_EQ(windows->take_calls(), (Calls{"set_frame 1 (700, 45) 720x230"}));

    store->update([](AppPreferences& p) { p.hud_wide = true; });
    caption->resize_hud_to_cfg(main::caption_layout(controller().config()));
    run_queued();
    EXPECT_EQ(windows->take_calls(), (Calls{"set_frame 1 (0, 45) 1440x230"}));
}

TEST_F(CaptionWindowControllerTest, ADragToAnotherScreenRefitsOnlyAfterEightSteadyChecks) {
    record_out_of_sight();
    sync_and_run();
    sync_and_run();  // the first check stores its screen
    windows->take_calls();

    windows->move(1, 1600, 100);
    sync_and_run();  // the move is seen
    for (int steady = 1; steady < 8; ++steady) {
        sync_and_run();
    }
    EXPECT_TRUE(windows->take_calls().empty());
    sync_and_run();
    EXPECT_EQ(windows->take_calls(), (Calls{"set_frame 1 (1600, 100) 512x206"}));
    for (int check = 0; check < 10; ++check) {
        sync_and_run();
    }
    EXPECT_TRUE(windows->take_calls().empty());
}

TEST_F(CaptionWindowControllerTest, ADismissalHoldsUntilTheLiveMeetingIsSeenOrANewOneStarts) {
    record_out_of_sight();
    sync_and_run();
    caption->dismiss();  // the window's own close button
    sync_and_run();
    EXPECT_EQ(windows->take_calls(), (Calls{"open 1 720x206", "show 1 at (700, 45)", "remove 1"}));

    // Still out of sight, or in sight on another meeting: it stays closed.
    sync_and_run();
    facts.main_visible = true;
    facts.live_view = false;
    sync_and_run();
    EXPECT_TRUE(windows->take_calls().empty());
    EXPECT_TRUE(caption->state().hud_dismissed);

    // The user looked at the live meeting: covering the window again brings it back.
    facts.live_view = true;
    sync_and_run();
    EXPECT_FALSE(caption->state().hud_dismissed);
    facts.main_visible = false;
    sync_and_run();
    EXPECT_EQ(windows->take_calls(), (Calls{"open 2 720x206", "show 2 at (700, 45)"}));

    // Dismissed again; the meeting ends and a new one starts out of sight.
    caption->dismiss();
    facts.listening = false;
    sync_and_run();
    EXPECT_FALSE(caption->state().hud_dismissed);
    facts.listening = true;
    sync_and_run();
    EXPECT_EQ(windows->take_calls(), (Calls{"remove 2", "open 3 720x206", "show 3 at (700, 45)"}));
}

}  // namespace
}  // namespace halvet::windows::hud
