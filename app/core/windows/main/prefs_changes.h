// What a change of the stored preferences means for the main window: the steps that apply (a pure comparison of the
// window's last copy with the store's record) and the applier that runs them in their fixed order.
//
//   std::vector<PrefsStep> steps = windows::main::prefs_changes(window_prefs, store.prefs());
//   windows::main::apply_prefs_changes(old, next, live.config_owner(), port);   // notifies once when anything changed
//
// Thread rule: `prefs_changes` is pure; the applier runs on the UI thread and calls only the owner and its port.
#pragma once

#include "app/core/live/main_config_owner.h"
#include "app/core/shell/preferences.h"
#include "app/core/view_model/main_config.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvet::windows::main {

// The steps in the order they run.
enum class PrefsStep : std::uint8_t {
    Engine,             // "model_access_mode", "provider" or "llm_provider"
    TtsGain,            // "tts_amp"
    Appearance,         // "density", "title_font", "self_accent", "peer_accent", "live"
    FontScale,          // "font_scale"
    HudEnabled,         // "hud_enabled"
    HudWide,            // "hud_wide"
    LiveTranscription,  // "silence_ms", "speaker_sensitivity", "sim_peer", "peer_target_lang"
    OwnVoice,           // "sim_self", "routing", "self_target_lang"
    InputDevice,        // "input_device"
    Locale,             // "ui_locale"
    TourReset,          // "has_completed_tour_v2" turned false
};

// The steps whose keys differ between `old` and `next`, in running order. Keys no step names (the default mode,
// "priority", the theme ...) give none.
std::vector<PrefsStep> prefs_changes(const AppPreferences& old, const AppPreferences& next);

// What the steps act on besides the configuration. UI thread only.
class PrefsApplyPort {
public:
    virtual ~PrefsApplyPort() = default;

    // The live meeting's controls.
    virtual void apply_live_settings() = 0;
    virtual void rearm_mic_channel(std::string_view reason) = 0;
    virtual void sync_aec_arming(bool device_switched) = 0;
    // Recomputes whether the text-generation key is missing, from the store's preferences.
    virtual void check_llm_key() = 0;
    // The process-wide speech gain and microphone choice.
    virtual void set_tts_gain(float gain) = 0;
    virtual void set_input_device(std::optional<std::string> name) = 0;
    // After a device change, while recording and not paused: the microphone is captured unless muted.
    virtual void follow_mic_mute() = 0;
    // Capture-fixture mode leaves the capture device alone.
    virtual bool fixture_mode() const = 0;
    // The caption window, when it is open.
    virtual bool hud_open() const = 0;
    virtual void resize_hud_to_cfg(float font_scale) = 0;
    // Switches the UI language, redraws every window and rebuilds the menus; the rows' labels follow only while no
    // meeting is live.
    virtual void switch_locale(std::string_view code) = 0;
    virtual bool tour_running() const = 0;
    virtual void start_tour() = 0;
    // The window's single redraw after the steps.
    virtual void notify() = 0;
};

// Lets `config` follow `next`, runs the steps of `prefs_changes(old, next)` in order against `port`, then notifies
// once when a step changed something. The meeting's choices (its mode first) are left as they are.
void apply_prefs_changes(const AppPreferences& old, const AppPreferences& next, MainConfigOwner& config,
                         PrefsApplyPort& port);

}  // namespace halvet::windows::main
