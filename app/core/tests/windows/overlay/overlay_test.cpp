// The main window's overlays: what each dialog shows for the window's error and idle deadline, their buttons' order
// of work, and the tour's open-demo step over a window that records what is done to it.
#include "app/core/i18n/i18n.h"
#include "app/core/live/engine_gate.h"
#include "app/core/windows/main/overlay/overlay_controller.h"
#include "app/core/windows/main/overlay/overlay_models.h"
#include "testing/recording_log_sink.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace halvet::windows::main {
namespace {

// Flattens the buttons to their ids in display order, so one comparison checks which buttons there
// are, how many and their order.
std::vector<std::string> ids(const OverlayDialog& dialog) {
    std::vector<std::string> out;
    for (const OverlayButton& button : dialog.buttons) {
        out.push_back(button.id);
    }
    return out;
}

std::vector<std::string> labels(const OverlayDialog& dialog) {
    std::vector<std::string> out;
    for (const OverlayButton& button : dialog.buttons) {
        out.push_back(button.label);
    }
    return out;
}

class OverlayModelsTest : public ::testing::Test {
protected:
    // The expected bodies and labels are English text, so the locale is pinned before each test
    // instead of depending on the machine or an earlier test.
    void SetUp() override { i18n::set_locale("en-US"); }
};

// The error decides which buttons follow "Got it": a missing key or microphone offers Settings, a
// sign-in blocker offers two ways out, and an error with no matching page offers nothing more. The
// credential errors are dereferenced unchecked, so these statuses must yield one.
TEST_F(OverlayModelsTest, ErrorDialogButtonsFollowTheError) {
    struct Case {
        std::string name;
        EngineError error;
        std::string body;
        std::vector<std::string> labels;
        std::vector<std::string> ids;
    };
    const std::vector<Case> cases = {
        {"missing OpenAI key",
         *credential_error(CredentialStatus::OpenAiKeyMissing),
         "OpenAI API Key isn't configured yet — save it in Settings first.",
         {"Got it", "Settings"},
         {kErrOkId, kErrSettingsId}},
        {"sign-in blocker",
         *credential_error(CredentialStatus::SignInRequired),
         "Sign in to Sorvi Lab first, or switch to your own API Key.",
         {"Got it", "Sign in", "Use your own API Key"},
         {kErrOkId, kErrLoginId, kErrByoId}},
        {"virtual microphone",
         EngineError::from_message("BlackHole 2ch not found"),
         "BlackHole 2ch not found",
         {"Got it", "Settings"},
         {kErrOkId, kErrSettingsId}},
        {"no page", EngineError::from_message("disk exploded"), "disk exploded", {"Got it"}, {kErrOkId}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const OverlayDialog dialog = error_dialog(c.error);
        EXPECT_EQ(dialog.title, "Something went wrong");
        EXPECT_EQ(dialog.icon, "alert-triangle");
        EXPECT_EQ(dialog.body, c.body);
        EXPECT_EQ(labels(dialog), c.labels);
        EXPECT_EQ(ids(dialog), c.ids);
        // Escape does the same as "Got it" for each of these errors, so it never leads to Settings
        // or sign-in.
        EXPECT_EQ(dialog.escape_id, kErrOkId);
    }
}

// Pins only that a raw transport message is replaced by some text, not its wording, so the
// translation can change freely. Plain messages such as "disk exploded" pass through as they are
// in the test above.
TEST_F(OverlayModelsTest, ErrorTextIsHumanized) {
    const OverlayDialog dialog = error_dialog(EngineError::from_message("WebSocket: peer closed connection"));
    EXPECT_NE(dialog.body, "WebSocket: peer closed connection");
    EXPECT_FALSE(dialog.body.empty());
}

TEST_F(OverlayModelsTest, IdleDialogCountsWholeSecondsDownToZero) {
    struct Case {
        std::uint64_t deadline;
        std::uint64_t now;
        std::string seconds;
    };
    // Milliseconds are cut to whole seconds: 40600 - 10000 = 30600 shows 30. In the last case the
    // deadline has passed, and since the times are unsigned, a plain 5000 - 10000 would wrap to a
    // huge number instead of 0.
    for (const Case& c : std::vector<Case>{{40'600, 10'000, "30"}, {10'000, 10'000, "0"}, {5'000, 10'000, "0"}}) {
        SCOPED_TRACE(c.seconds);
        const OverlayDialog dialog = idle_dialog(c.deadline, c.now);
        EXPECT_EQ(dialog.body, "No audio for a while — this recording will auto-end and save in " + c.seconds +
                                   "s. Speak to keep recording.");
        EXPECT_EQ(labels(dialog), (std::vector<std::string>{"End now", "Keep recording"}));
        EXPECT_EQ(ids(dialog), (std::vector<std::string>{kIdleEndNowId, kIdleKeepId}));
        // Escape picks the harmless choice: dismissing the dialog keeps the recording going rather
        // than ending it.
        EXPECT_EQ(dialog.escape_id, kIdleKeepId);
    }
}

TEST_F(OverlayModelsTest, EachOverlayShowsExactlyWhileItsStateIsSet) {
    const WindowSize size{.width = 800, .height = 600};
    // With nothing set, the result must equal a default OverlayModels, so no overlay may leave
    // traces of the clock or size behind.
    EXPECT_EQ(overlay_models({}, 0, size), OverlayModels{});
    const OverlayModels all = overlay_models(
        {.current_error = EngineError::from_message("x"), .idle_deadline = 5'000, .tour_running = true}, 0, size);
    EXPECT_TRUE(all.error && all.idle);
    EXPECT_EQ(all.tour, TourLayerModel{.covers = size});
}

// A window that records, in order, what the overlays do to it.
class RecordedWindow final : public OverlayWindow {
public:
    const std::optional<EngineError>& current_error() const override { return error; }
    // Hands the error out and leaves the field empty in one step, so a second take gets nothing.
    // The demo request below works the same way.
    std::optional<EngineError> take_current_error() override { return std::exchange(error, std::nullopt); }
    std::optional<std::uint64_t> idle_deadline() const override { return deadline; }
    std::uint64_t monotonic_ms() const override { return now; }
    void idle_end_now() override { calls.push_back("end now"); }
    void idle_keep_recording() override { calls.push_back("keep"); }
    void open_settings_at(SettingsPage page) override {
        calls.push_back("settings " + std::to_string(static_cast<int>(page)) + (error ? " with error" : ""));
    }
    void start_sign_in() override { calls.push_back(error ? "sign in with error" : "sign in"); }
    void notify() override { calls.push_back(error ? "notify with error" : "notify"); }
    std::optional<tour::TourStep> tour_step() const override { return step; }
    std::optional<std::string> take_demo_request() override { return std::exchange(demo, std::nullopt); }
    void drop_demo_row_bounds() override { calls.push_back("drop row"); }
    // Returns a reference, so the controller changes the panel state directly and tests read the
    // result from panel_state; only the slide that follows is recorded as a call.
    PanelState& panels() override { return panel_state; }
    void drive_slide() override { calls.push_back("slide"); }
    void set_rail_filter(RailFilter filter) override { rail = filter; }
    bool search_has_text() const override { return !search.empty(); }
    void clear_search() override {
        search.clear();
        calls.push_back("clear search");
    }
    // The list returned depends on whether reload_persisted has run, which lets a test make a row
    // appear only after a reload.
    ListBuckets visible_buckets() override { return reloaded ? after_reload : buckets; }
    void scroll_list_to_top(std::size_t position) override { calls.push_back("top " + std::to_string(position)); }
    bool listening() const override { return live; }
    void reload_persisted() override {
        reloaded = true;
        calls.push_back("reload");
    }

    std::optional<EngineError> error;
    std::optional<std::uint64_t> deadline;
    std::uint64_t now = 0;
    std::optional<tour::TourStep> step;
    std::optional<std::string> demo;
    PanelState panel_state;
    // Starts on a filter other than All, so the test can see that opening the demo resets it.
    RailFilter rail = RailFilter::Pinned;
    std::string search;
    ListBuckets buckets;
    ListBuckets after_reload;
    bool reloaded = false;
    bool live = false;
    std::vector<std::string> calls;
};

// Each button expects "notify" first and without the "with error" suffix, so the dialog is gone
// from the screen state before Settings or sign-in opens. The number after "settings" is the
// page's enum value; the key error and the microphone error lead to different pages.
TEST(OverlayController, ErrorButtonsClearAndRedrawBeforeTheyAct) {
    struct Case {
        std::string button;
        EngineError error;
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases = {
        {kErrOkId, EngineError::from_message("disk exploded"), {"notify"}},
        {kErrSettingsId, *credential_error(CredentialStatus::OpenAiKeyMissing), {"notify", "settings 2"}},
        {kErrSettingsId, EngineError::from_message("BlackHole 2ch not found"), {"notify", "settings 4"}},
        {kErrLoginId, *credential_error(CredentialStatus::SignInRequired), {"notify", "sign in"}},
        {kErrByoId, *credential_error(CredentialStatus::SignInRequired), {"notify", "settings 2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        RecordedWindow window;
        window.error = c.error;
        OverlayController(window).press(c.button);
        EXPECT_FALSE(window.error.has_value());
        EXPECT_EQ(window.calls, c.calls);
    }
}

TEST(OverlayController, IdleButtonsGoToTheLiveMeetingAndStrayPressesDoNothing) {
    RecordedWindow window;
    window.deadline = 5'000;
    OverlayController overlays(window);
    overlays.press(kIdleEndNowId);
    overlays.press(kIdleKeepId);
    EXPECT_EQ(window.calls, (std::vector<std::string>{"end now", "keep"}));

    // Without an error its buttons do nothing; an unknown id leaves the error.
    window.calls.clear();
    overlays.press(kErrSettingsId);
    window.error = EngineError::from_message("x");
    // The error is set this time, so an id the controller doesn't know must neither act nor
    // consume it.
    overlays.press("hv-elsewhere");
    EXPECT_TRUE(window.error.has_value());
    EXPECT_TRUE(window.calls.empty());
}

TEST(OverlayController, ModelsReadTheWindowAtItsClock) {
    RecordedWindow window;
    window.deadline = 40'600;
    window.now = 10'000;
    window.step = tour::TourStep::Engine;
    const OverlayModels shown = OverlayController(window).models({.width = 600, .height = 400});
    ASSERT_TRUE(shown.idle);
    // The leading space and the trailing "s." pin the number exactly: 40600 - 10000 leaves 30
    // whole seconds, and a text with "130s." would not match.
    EXPECT_NE(shown.idle->body.find(" 30s."), std::string::npos);
    EXPECT_FALSE(shown.error);
    EXPECT_TRUE(shown.tour);
}

class OpenDemoStep : public ::testing::Test {
protected:
    void SetUp() override {
        window.step = tour::TourStep::OpenDemo;
        window.demo = "demo";
        // Today: "a"; two groups on: "b" then the demo.
        window.buckets[0] = {"a"};
        // The list position counts a header for each non-empty group: header 0, "a" 1, header 2,
        // "b" 3, "demo" 4. Group 1 is empty and adds no header, which is why the scroll is
        // expected at 4.
        window.buckets[2] = {"b", "demo"};
    }
    RecordedWindow window;
    testing::RecordingLogSink log;
};

TEST_F(OpenDemoStep, FindsTheRowAfterItsGroupHeadersAndScrollsItToTheTop) {
    // The list was already hidden before the assistant opened, so closing the assistant alone
    // won't bring it back. The step has to show it separately, hence the second slide.
    window.panel_state = {.list_shown = false, .list_shown_before_assistant = false, .assistant_shown = true};
    window.search = "budget";
    OverlayController overlays(window);
    overlays.open_demo_step();
    // The assistant closes with a slide, the list it hid comes back with another, the search empties.
    EXPECT_EQ(window.calls,
              (std::vector<std::string>{"slide", "notify", "slide", "clear search", "drop row", "top 4", "notify"}));
    EXPECT_FALSE(window.panel_state.assistant_shown);
    EXPECT_TRUE(window.panel_state.list_shown);
    EXPECT_EQ(window.rail, RailFilter::All);
    // Finding the row doesn't advance the tour; the step stays where it was.
    EXPECT_EQ(window.step, tour::TourStep::OpenDemo);

    // The request was taken: the next frame does nothing.
    window.calls.clear();
    overlays.open_demo_step();
    EXPECT_TRUE(window.calls.empty());
}

// With a meeting running, a missing row must not trigger a reload. The step only logs a warning
// with the id, skips the scroll, still redraws and leaves the tour on the same step.
TEST_F(OpenDemoStep, MissingWhileLiveWarnsWithoutAReload) {
    window.buckets[2] = {"b"};
    window.live = true;
    auto capture = log.capture_process_log();
    OverlayController(window).open_demo_step();
    EXPECT_EQ(window.calls, (std::vector<std::string>{"drop row", "notify"}));
    EXPECT_EQ(window.step, tour::TourStep::OpenDemo);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"prepared demo session is missing from the normalized list "
                                                     "id=demo"}));
}

// The window is idle, so one reload is allowed. The reloaded list holds only the demo in group 1,
// giving header 0 and row 1, hence "top 1". The old row bounds are dropped once, before the
// reload.
TEST_F(OpenDemoStep, MissingWhenIdleReloadsOnceAndFindsIt) {
    window.buckets[2] = {"b"};
    window.after_reload[1] = {"demo"};
    OverlayController(window).open_demo_step();
    EXPECT_EQ(window.calls, (std::vector<std::string>{"drop row", "reload", "top 1", "notify"}));
}

// At another step the request must not even be taken: it stays in demo, so it is still there when
// the tour reaches the right step.
TEST_F(OpenDemoStep, WaitsForItsStep) {
    window.step = tour::TourStep::PlayDemo;
    OverlayController(window).open_demo_step();
    EXPECT_TRUE(window.calls.empty());
    EXPECT_EQ(window.demo, "demo");
}

}  // namespace
}  // namespace halvet::windows::main
