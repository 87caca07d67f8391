// A change of the stored preferences: the steps that apply, the calls they make in order, what the window's
// configuration keeps, and the one redraw.
#include "app/core/windows/main/prefs_changes.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace halvet::windows::main {
namespace {

// Records every call as a line.
class RecordingPrefsPort final : public PrefsApplyPort {
public:
    // Calls that change something leave a line here. The three queries fixture_mode, hud_open and
    // tour_running leave none, so a step may ask them freely without upsetting an expected list.
    void apply_live_settings() override { calls.push_back("apply_live_settings"); }
    // The reason is part of the line, so a case tells a restart for "model access" from one for
    // "settings" or "input device", and a step that restarts with another step's reason fails.
    void rearm_mic_channel(std::string_view reason) override { calls.push_back(fmt::format("rearm {}", reason)); }
    void sync_aec_arming(bool switched) override { calls.push_back(fmt::format("sync_aec_arming {}", switched)); }
    void check_llm_key() override { calls.push_back("check_llm_key"); }
    // fmt writes a float in its shortest form. The floor reached from 0.05 reads "0.1", and the
    // cap reached from 12.0 reads "10" without a decimal point, so the expected strings must be
    // written the same way.
    void set_tts_gain(float gain) override { calls.push_back(fmt::format("set_tts_gain {}", gain)); }
    // An empty name is recorded as "default", which keeps it apart from a named device such as
    // "USB".
    void set_input_device(std::optional<std::string> name) override {
        calls.push_back("set_input_device " + name.value_or("default"));
    }
    void follow_mic_mute() override { calls.push_back("follow_mic_mute"); }
    bool fixture_mode() const override { return fixture; }
    bool hud_open() const override { return hud; }
    void resize_hud_to_cfg(float scale) override { calls.push_back(fmt::format("resize_hud_to_cfg {}", scale)); }
    void switch_locale(std::string_view code) override { calls.push_back(fmt::format("switch_locale {}", code)); }
    bool tour_running() const override { return tour; }
    void start_tour() override { calls.push_back("start_tour"); }
    void notify() override { calls.push_back("notify"); }

    // What the window answers to the three queries. All start false: no fixture mode, a closed
    // caption window and no tour running. A case that needs another answer sets it in its `window`
    // function.
    bool fixture = false;
    bool hud = false;
    bool tour = false;
    std::vector<std::string> calls;
};

// One row of the table: an edit of the preferences and the full list of calls it must cause. Cases
// use designated initializers, so they must name their members in this order, and a member left
// out takes its default here.
struct PrefsCase {
    std::string name;
    std::function<void(AppPreferences&)> change;
    std::vector<std::string> calls;
    // The mode decides whether an engine change also restarts the microphone: with Translate the
    // list holds "rearm model access", with Presenter it does not.
    SessionMode mode = SessionMode::Translate;
    // The empty defaults let the loop call `window` and `config` without a check; a null
    // std::function would throw when called.
    std::function<void(RecordingPrefsPort&)> window = [](RecordingPrefsPort&) {};
    std::function<void(const MainConfig&)> config = [](const MainConfig&) {};
};

// Each case changes a copy of one baseline, so the calls recorded come from that edit alone. A
// case that edits two fields still expects a single notify, and one that touches nothing the
// window uses expects none.
TEST(PreferencesChange, EachChangedKeyRunsItsStepInOrderAndNotifiesOnce) {
    const std::vector<PrefsCase> cases = {
        {.name = "a quiet gain is raised to the floor, the configuration keeps the value",
         .change = [](AppPreferences& p) { p.tts_amp = 0.05f; },
         .calls = {"set_tts_gain 0.1", "notify"},
         .config = [](const MainConfig& c) { EXPECT_FLOAT_EQ(c.tts_amp, 0.05f); }},
        {.name = "a loud gain is capped",
         .change = [](AppPreferences& p) { p.tts_amp = 12.0f; },
         .calls = {"set_tts_gain 10", "notify"},
         .config = [](const MainConfig& c) { EXPECT_FLOAT_EQ(c.tts_amp, 12.0f); }},
        {.name = "the engine while presenting applies the settings, the microphone keeps its engine",
         .change = [](AppPreferences& p) { p.provider = ProviderKind::DoubaoAst; },
         .calls = {"apply_live_settings", "notify"},
         .mode = SessionMode::Presenter,
         .config = [](const MainConfig& c) { EXPECT_EQ(c.provider, ProviderKind::DoubaoAst); }},
        {.name = "the engine while translating restarts the microphone",
         .change = [](AppPreferences& p) { p.provider = ProviderKind::DoubaoAst; },
         .calls = {"apply_live_settings", "rearm model access", "notify"}},
        {.name = "the text-generation provider checks its key only",
         .change = [](AppPreferences& p) { p.llm_provider = LLMProvider::DeepSeek; },
         .calls = {"check_llm_key", "notify"}},
        {.name = "own-key access applies the engine and checks the key",
         .change = [](AppPreferences& p) { p.model_access_mode = ModelAccessMode::Direct; },
         .calls = {"apply_live_settings", "rearm model access", "check_llm_key", "notify"}},
        {.name = "colours and fonts are copied",
         .change =
             [](AppPreferences& p) {
                 // The two fields are stored together and cause no call of their own, just the one
                 // notify. The colour is an arbitrary pattern with four different bytes, so a
                 // swapped or lost byte would show in the comparison.
                 p.live = 0x11223344;
                 p.density = Density::Compact;
             },
         .calls = {"notify"},
         .config =
             [](const MainConfig& c) {
                 // The configuration calls this field live_accent while the preferences call it
                 // live, so the copy is checked across the two names.
                 EXPECT_EQ(c.live_accent, 0x11223344u);
                 EXPECT_EQ(c.density, Density::Compact);
             }},
        {.name = "the caption scale resizes an open caption window",
         .change = [](AppPreferences& p) { p.font_scale = 1.25f; },
         .calls = {"resize_hud_to_cfg 1.25", "notify"},
         .window = [](RecordingPrefsPort& w) { w.hud = true; }},
        {.name = "the caption width resizes it with the configured scale; a closed one is left alone",
         .change =
             [](AppPreferences& p) {
                 // The port's hud flag stays false in this case, so the wider caption causes no
                 // resize_hud_to_cfg line.
                 p.hud_wide = true;
                 p.hud_enabled = false;
             },
         .calls = {"notify"},
         .config = [](const MainConfig& c) { EXPECT_FALSE(c.hud_enabled); }},
        {.name = "live transcription settings go to the running channels",
         .change = [](AppPreferences& p) { p.silence_ms = 900; },
         .calls = {"apply_live_settings", "notify"},
         .config = [](const MainConfig& c) { EXPECT_EQ(c.silence_ms, 900u); }},
        {.name = "own-voice settings restart the microphone",
         .change = [](AppPreferences& p) { p.routing = "translate-only"; },
         .calls = {"rearm settings", "notify"},
         .config = [](const MainConfig& c) { EXPECT_EQ(c.output_mode, 2u); }},
        {.name = "a new microphone is opened, rearmed, its canceller restarted",
         .change = [](AppPreferences& p) { p.input_device = "USB"; },
         .calls = {"set_input_device USB", "rearm input device", "sync_aec_arming true", "follow_mic_mute", "notify"}},
        {.name = "in fixture mode a new microphone only changes the configuration",
         .change = [](AppPreferences& p) { p.input_device = "USB"; },
         .calls = {"notify"},
         .window = [](RecordingPrefsPort& w) { w.fixture = true; },
         .config = [](const MainConfig& c) { EXPECT_EQ(c.input_device, "USB"); }},
        {.name = "a known language is switched to",
         .change = [](AppPreferences& p) { p.ui_locale = "ja-JP"; },
         .calls = {"switch_locale ja-JP", "notify"}},
        {.name = "an unknown language is English",
         .change = [](AppPreferences& p) { p.ui_locale = "de-DE"; },
         .calls = {"switch_locale en-US", "notify"}},
        {.name = "the tour reset starts the tour",
         .change = [](AppPreferences& p) { p.has_completed_tour_v2 = false; },
         .calls = {"start_tour", "notify"}},
        {.name = "the tour reset during a tour starts none",
         .change = [](AppPreferences& p) { p.has_completed_tour_v2 = false; },
         .calls = {"notify"},
         .window = [](RecordingPrefsPort& w) { w.tour = true; }},
        {.name = "the display priority and the default mode change only the preferences",
         .change =
             [](AppPreferences& p) {
                 // Neither field leads to a step, so even notify is missing, and the
                 // configuration's priority stays at Translation although the preferences now say
                 // Source.
                 p.priority = SegmentationMode::Source;
                 p.default_session_mode = SessionMode::FaceToFace;
             },
         .calls = {},
         .config = [](const MainConfig& c) { EXPECT_EQ(c.priority, SegmentationMode::Translation); }},
        {.name = "an unchanged record does nothing", .change = [](AppPreferences&) {}, .calls = {}},
    };
    for (const PrefsCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The baseline is pinned where a default could hide a change. The tour must count as
        // completed for a reset to false to be a difference, the access mode must not be Direct
        // already, and no device may be chosen before "USB" is.
        AppPreferences old = AppPreferences::defaults();
        old.has_completed_tour_v2 = true;
        old.model_access_mode = ModelAccessMode::SorviCloud;
        old.input_device.reset();
        // The step is picked by comparing the stored codes, not the resulting language: "de-DE"
        // differs from "en-US", so switch_locale is expected even though it falls back to en-US.
        old.ui_locale = "en-US";
        // Copying after the baseline is complete leaves `change` as the one source of differences.
        AppPreferences next = old;
        c.change(next);
        // The configuration starts from its own defaults plus the mode, not from `old`. What a
        // `config` check finds was therefore written by the call below or is a default that it
        // left alone.
        MainConfigOwner config(MainConfig{.mode = c.mode});
        RecordingPrefsPort port;
        // The flags must be set before the changes are applied, since the steps ask the port while
        // they run.
        c.window(port);

        apply_prefs_changes(old, next, config, port);

        // Comparing the whole list catches a wrong order, a repeated call and an extra call as
        // well as a missing one.
        EXPECT_EQ(port.calls, c.calls);
        EXPECT_EQ(config.config().mode, c.mode) << "the mode is never changed here";
        c.config(config.config());
    }
}

// The fields are edited in the reverse of the expected order, so the result shows that the order
// belongs to prefs_changes and not to the edits. The text-generation provider comes out as the
// Engine step.
TEST(PreferencesChange, StepsAreNamedInRunningOrder) {
    AppPreferences old = AppPreferences::defaults();
    old.has_completed_tour_v2 = true;
    AppPreferences next = old;
    next.has_completed_tour_v2 = false;
    // Appending to the old code gives a different one whatever the default is; it need not be a
    // known language, as the comparison does not look at that.
    next.ui_locale = old.ui_locale + "x";
    next.tts_amp = old.tts_amp + 1;
    next.llm_provider = LLMProvider::DeepSeek;
    EXPECT_EQ(prefs_changes(old, next),
              (std::vector<PrefsStep>{PrefsStep::Engine, PrefsStep::TtsGain, PrefsStep::Locale, PrefsStep::TourReset}));
    // Swapping the arguments reverts all four edits, but the tour flag now goes from false to
    // true. That direction is no step, so 4 - 1 = 3 remain.
    EXPECT_TRUE(prefs_changes(next, old).size() == 3) << "completing the tour starts nothing";
}

}  // namespace
}  // namespace halvet::windows::main
