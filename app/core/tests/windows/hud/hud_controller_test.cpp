// The caption window's controller over a live meeting on fake channels, a real preferences file and a scripted
// platform window: the display menu's choices, the title bar's controls and the idle banner.
#include "app/core/windows/hud/hud_controller.h"

#include "app/core/i18n/i18n.h"
#include "app/core/shell/preferences.h"
#include "app/core/testing/fake_window_port.h"
#include "app/core/tests/live/meeting_support.h"
#include "app/core/tests/prefs_test_support.h"
#include "app/core/windows/main/live_view/live_view_controller.h"
#include "testing/recording_log_sink.h"

#include <QtCore/QCoreApplication>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace halvet::windows::hud {
namespace {

namespace fs = std::filesystem;

// The caption window as the controller asks it: open as set, every resize request kept in order, dismissed once.
class RecordedHudWindow final : public HudWindowPort {
public:
    bool hud_open() const override { return open; }
    void resize_hud_to_cfg(const main::CaptionLayout& layout) override { resizes.push_back(layout); }
    // std::exchange hands back the old flag, so the first call returns true and each later one
    // false, while the flag itself stays set.
    bool dismiss() override { return !std::exchange(dismissed, true); }

    bool open = false;
    bool dismissed = false;
    std::vector<main::CaptionLayout> resizes;
};

// Builds the real preferences store and live view under the controller and replaces only its outer
// edges: the platform window, the caption window and the callbacks, which record or count what
// reaches them. A test acts on hud, then reads the config, the file in the temporary home or these
// records.
class HudControllerTest : public test::LiveMeetingTest {
protected:
    // The order matters: the base fixture comes first because controller() and ui_clock are used
    // below, and the store must exist before the live view and the HUD controller that receive it.
    void SetUp() override {
        test::LiveMeetingTest::SetUp();
        i18n::set_locale("en-US");
        // Must precede preferences::load(), so that reading and saving happen in this test's own
        // home. The fixed locale keeps the result independent of the machine's language.
        preferences::configure(
            {.files = {.env = home.env(), .log = &log}, .detect_locale = [] { return i18n::UiLocale::EnUs; }});
        store = std::make_shared<PreferencesStore>(preferences::load(), PreferencesStore::Options{.log = &log});
        // The segmentation callback only records the mode, so channel_modes shows what would have
        // gone to the channels, in order.
        live_view = std::make_unique<main::LiveViewController>(main::LiveViewServices{
            .live = controller(),
            .clock = ui_clock,
            .prefs = store,
            .set_segmentation_mode = [this](SegmentationMode mode) { channel_modes.push_back(mode); },
            .log = &log,
        });
        hud_window = std::make_shared<RecordedHudWindow>();
        // The priority flip goes through the live view, whose own callback fills channel_modes.
        // The lambda reads live_view at call time, so the live view must stay alive as long as hud
        // can be used.
        hud = std::make_unique<HudController>(HudServices{
            .live = controller(),
            .prefs = store,
            .window = port,
            .flip_priority = [this] { live_view->toggle_display_priority(); },
            .show_live_meeting = [this] { ++live_shown; },
            .notify = [this] { ++notified; },
            .hud_window = hud_window,
            .log = &log,
        });
    }
    // Takes things down in reverse: hud goes first because its flip callback dereferences
    // live_view, and both go before the base fixture whose controller they were given. The
    // preferences are configured anew because their global setup was given this fixture's log and
    // home, which end with the test.
    void TearDown() override {
        hud.reset();
        live_view.reset();
        preferences::configure({.files = {.env = testing_shell::homeless_env()}});
        test::LiveMeetingTest::TearDown();
    }

    // Asks for the menu state afresh at each call, so the answer reflects the choice made just
    // before.
    std::optional<bool> checked_priority() const { return hud->display_menu_state().translation_first; }

    testing_shell::DataHome home;
    // Declared ahead of the store and both controllers, which are given its address. Members are
    // destroyed in reverse order, so the log outlives them.
    testing::RecordingLogSink log;
    std::shared_ptr<PreferencesStore> store;
    std::unique_ptr<main::LiveViewController> live_view;
    testing::FakeWindowPort port;
    std::shared_ptr<RecordedHudWindow> hud_window;
    std::unique_ptr<HudController> hud;
    std::vector<SegmentationMode> channel_modes;
    int live_shown = 0;
    int notified = 0;
};

TEST_F(HudControllerTest, PriorityRowsInTranslateSetEveryChannel) {
    start(SessionMode::Translate);
    EXPECT_EQ(checked_priority(), true);  // the default "translation"
    // A choice names the wanted value while the flip callback merely toggles, so choosing the
    // value already in effect has to do nothing; a flip here would turn the priority to false.
    hud->choose_priority(true);           // the checked row
    EXPECT_TRUE(channel_modes.empty());
    hud->choose_priority(false);
    EXPECT_EQ(checked_priority(), false);
    hud->choose_priority(true);
    EXPECT_EQ(checked_priority(), true);
    // Three choices but two changes: false sends Source, then true sends Translation. The repeated
    // first choice left no entry.
    EXPECT_EQ(channel_modes, (std::vector<SegmentationMode>{SegmentationMode::Source, SegmentationMode::Translation}));
    EXPECT_TRUE(hud_window->resizes.empty());                       // these modes' layout does not use the priority
    EXPECT_FALSE(fs::exists(home.app_dir() / "preferences.json"));  // never saved
}

// In this mode the choice lands in dual_display and shapes the caption layout, so it is followed
// through resize requests, and no segmentation mode is sent to the channels.
TEST_F(HudControllerTest, PriorityInFaceToFaceResizesAnOpenCaptionWindow) {
    controller().config_owner().set_mode(SessionMode::FaceToFace);
    hud->choose_priority(true);  // a closed window is not resized
    EXPECT_TRUE(hud_window->resizes.empty());
    hud_window->open = true;
    // The earlier choice left the priority at true whatever it was before, so false and then true
    // are two real changes. Each sends one resize, carrying the layout as it is after the change.
    hud->choose_priority(false);
    hud->choose_priority(true);
    EXPECT_EQ(hud_window->resizes,
              (std::vector<main::CaptionLayout>{{.rows = 2, .translation_first = false, .font_scale = 1.0f},
                                                {.rows = 2, .translation_first = true, .font_scale = 1.0f}}));
    EXPECT_TRUE(channel_modes.empty());
    EXPECT_TRUE(controller().config().dual_display);
}

TEST_F(HudControllerTest, RecordOnlyWithoutLanguagesIgnoresPriorityRows) {
    controller().config_owner().set_mode(SessionMode::RecordOnly);
    controller().config_owner().choose_record_langs({});
    const bool before = controller().config().dual_display;
    // Asks for the opposite of the current value, so an accepted choice would show whichever
    // default the config has.
    hud->choose_priority(!before);
    EXPECT_EQ(controller().config().dual_display, before);
    EXPECT_EQ(notified, 0);
}

TEST_F(HudControllerTest, TextSizeIsSavedOnlyWhenItChanges) {
    start(SessionMode::Translate);
    hud->set_font_scale(1.2f);
    // Delivers the events queued by the change, so the checks below see its settled effects.
    QCoreApplication::processEvents();
    EXPECT_FLOAT_EQ(controller().config().font_scale, 1.2f);
    EXPECT_FLOAT_EQ(preferences::load().font_scale, 1.2f);  // read back from preferences.json
    EXPECT_EQ(notified, 1);

    const fs::path file = home.app_dir() / "preferences.json";
    // With the file deleted, its existence shows whether something was written. Comparing contents
    // would not, since saving 1.2 again gives the same value.
    fs::remove(file);
    hud->set_font_scale(1.2f);  // the size in effect: nothing written
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(notified, 1);
}

TEST_F(HudControllerTest, AHandEditedScaleChecksNoRowAndAnyChoiceReplacesIt) {
    start(SessionMode::Translate);
    // Set through the config owner, past the menu, because 1.3 is a size that matches none of the
    // menu's rows.
    controller().config_owner().choose_font_scale(1.3f);
    for (const ValueRow<float>& row : hud->display_menu_state().size_rows()) {
        EXPECT_FALSE(row.checked) << row.label;
    }
    hud->set_font_scale(1.0f);
    EXPECT_FLOAT_EQ(controller().config().font_scale, 1.0f);
    EXPECT_TRUE(hud->display_menu_state().size_rows().front().checked);
}

TEST_F(HudControllerTest, WidthStoresTheFlippedPreference) {
    hud->toggle_width();
    // The store holds the value in memory and load() reads it from the file, so the two checks
    // cover both copies.
    EXPECT_TRUE(store->prefs().hud_wide);
    EXPECT_TRUE(preferences::load().hud_wide);
    hud->toggle_width();
    EXPECT_FALSE(preferences::load().hud_wide);
    const std::vector<std::string> lines = log.formatted();
    // An assertion that stops the test, because the lines are indexed next. The first toggle's
    // width line is at 0 and the second's at 2, with another line between them.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "INFO hud: HUD width mode -> Wide");
    EXPECT_EQ(lines[2], "INFO hud: HUD width mode -> Narrow");
}

TEST_F(HudControllerTest, CloseDismissesOnce) {
    hud->close();
    // The second dismiss() returns false, and the notification count stays at 1.
    hud->close();
    EXPECT_TRUE(hud_window->dismissed);
    EXPECT_EQ(notified, 1);
}

TEST_F(HudControllerTest, TitleBringsTheMainWindowBack) {
    port.window_state = main::WindowState::Minimized;
    hud->title_click();  // not listening: raised, the live meeting not shown
    EXPECT_EQ(port.restored, 1u);
    EXPECT_EQ(port.raised, 1u);
    EXPECT_EQ(live_shown, 0);

    start(SessionMode::Translate);
    hud->title_click();  // a normal window is not restored again
    // The counters add up over the whole test: restored stays at 1 from the first click, while
    // raised goes on to 2.
    EXPECT_EQ(port.restored, 1u);
    EXPECT_EQ(port.raised, 2u);
    EXPECT_EQ(live_shown, 1);
}

TEST_F(HudControllerTest, IdleCountdownAndKeep) {
    start(SessionMode::Translate);
    std::optional<HudData> frame = hud->snapshot({});
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->idle_remaining_secs, std::nullopt);

    // The deadline is an absolute time in milliseconds on the monotonic clock. With 4,500 ms left
    // the countdown reads 4.
    state().idle_deadline = static_cast<std::uint64_t>(clock.monotonic_ms()) + 4'500;
    EXPECT_EQ(hud->snapshot({})->idle_remaining_secs, 4u);  // whole seconds, the fraction dropped
    // Moves 500 ms past the deadline. The remaining time must stop at 0, since an unsigned
    // difference would wrap to a huge number.
    clock.advance(std::chrono::milliseconds(5'000));
    EXPECT_EQ(hud->snapshot({})->idle_remaining_secs, 0u);  // passed, the meeting not yet ended

    // Keeping the recording removes the deadline, so the countdown becomes absent, which differs
    // from the 0 of a deadline that has passed.
    hud->keep_recording();
    EXPECT_FALSE(state().idle_deadline);
    EXPECT_TRUE(state().idle_prompt_answered);
    EXPECT_EQ(hud->snapshot({})->idle_remaining_secs, std::nullopt);
}

}  // namespace
}  // namespace halvet::windows::hud
