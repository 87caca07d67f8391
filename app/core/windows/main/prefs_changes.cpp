/*
 * Turns the differences between two sets of preferences into actions on the window. prefs_changes
 * compares the fields and lists the steps in a fixed order; apply_prefs_changes moves the
 * configuration to the new preferences, runs each step through the port and ends with a single
 * redraw. Both sets travel along to apply_step, because one step can stand for several fields and
 * may have to compare them again.
 */
#include "app/core/windows/main/prefs_changes.h"

#include "app/core/i18n/ui_locale.h"
#include "app/core/live/audio_control.h"

namespace halvet::windows::main {

std::vector<PrefsStep> prefs_changes(const AppPreferences& old, const AppPreferences& next) {
    std::vector<PrefsStep> steps;
    // Each step is added at most once however many of its fields differ, and the order of the
    // calls below is the order in which steps are applied: a new tts_amp and font_scale give
    // TtsGain, then FontScale.
    auto step_if = [&steps](bool differs, PrefsStep step) {
        if (differs) {
            steps.push_back(step);
        }
    };
    step_if(old.model_access_mode != next.model_access_mode || old.provider != next.provider ||
                old.llm_provider != next.llm_provider,
            PrefsStep::Engine);
    step_if(old.tts_amp != next.tts_amp, PrefsStep::TtsGain);
    step_if(old.density != next.density || old.title_font != next.title_font || old.self_accent != next.self_accent ||
                old.peer_accent != next.peer_accent || old.live != next.live,
            PrefsStep::Appearance);
    step_if(old.font_scale != next.font_scale, PrefsStep::FontScale);
    step_if(old.hud_enabled != next.hud_enabled, PrefsStep::HudEnabled);
    step_if(old.hud_wide != next.hud_wide, PrefsStep::HudWide);
    step_if(old.silence_ms != next.silence_ms || old.speaker_sensitivity != next.speaker_sensitivity ||
                old.sim_peer != next.sim_peer || old.peer_target_lang != next.peer_target_lang,
            PrefsStep::LiveTranscription);
    step_if(
        old.sim_self != next.sim_self || old.routing != next.routing || old.self_target_lang != next.self_target_lang,
        PrefsStep::OwnVoice);
    step_if(old.input_device != next.input_device, PrefsStep::InputDevice);
    step_if(old.ui_locale != next.ui_locale, PrefsStep::Locale);
    // Only a change from completed to not completed counts, so finishing the tour adds no step.
    step_if(old.has_completed_tour_v2 && !next.has_completed_tour_v2, PrefsStep::TourReset);
    return steps;
}

namespace {

void resize_open_hud(const MainConfig& config, PrefsApplyPort& port) {
    // A closed caption window is left alone. The scale comes from the configuration, which already
    // follows the new preferences when steps run.
    if (port.hud_open()) {
        port.resize_hud_to_cfg(config.font_scale);
    }
}

void apply_step(PrefsStep step, const AppPreferences& old, const AppPreferences& next, const MainConfig& config,
                PrefsApplyPort& port) {
    switch (step) {
        case PrefsStep::Engine:
            // The Engine step covers three fields with different effects: a new provider alone
            // applies the live settings and may rearm the microphone, a new llm_provider alone
            // only checks the key, and a new access mode does both.
            if (old.model_access_mode != next.model_access_mode || old.provider != next.provider) {
                port.apply_live_settings();
                // The presenter and face-to-face microphone speaks into another engine only at the next start.
                if (config.mode == SessionMode::Translate || config.mode == SessionMode::RecordOnly) {
                    port.rearm_mic_channel("model access");
                }
            }
            if (old.model_access_mode != next.model_access_mode || old.llm_provider != next.llm_provider) {
                port.check_llm_key();
            }
            return;
        case PrefsStep::TtsGain:
            port.set_tts_gain(tts_gain_for(next.tts_amp));
            return;
        case PrefsStep::Appearance:
        case PrefsStep::HudEnabled:
            // The configuration shows them already; the redraw below does the rest.
            return;
        case PrefsStep::FontScale:
            resize_open_hud(config, port);
            return;
        case PrefsStep::HudWide:
            // The caption window reads its width mode from the preferences itself.
            resize_open_hud(config, port);
            return;
        case PrefsStep::LiveTranscription:
            port.apply_live_settings();
            return;
        case PrefsStep::OwnVoice:
            port.rearm_mic_channel("settings");
            return;
        case PrefsStep::InputDevice:
            // In fixture mode the whole step is skipped, so neither the device nor the microphone
            // channel is touched.
            if (port.fixture_mode()) {
                return;
            }
            // The device is set before the channel is rearmed; the other way round, the rearm
            // would run with the previous device still selected.
            port.set_input_device(next.input_device);
            port.rearm_mic_channel("input device");
            port.sync_aec_arming(true);
            port.follow_mic_mute();
            return;
        case PrefsStep::Locale:
            // Converting to a locale and back hands the port the code of the parsed locale rather
            // than the raw preference text.
            port.switch_locale(i18n::ui_locale_code(i18n::ui_locale_from_code(next.ui_locale)));
            return;
        case PrefsStep::TourReset:
            // A tour that is already running goes on and is not started over.
            if (!port.tour_running()) {
                port.start_tour();
            }
            return;
    }
}

}  // namespace

void apply_prefs_changes(const AppPreferences& old, const AppPreferences& next, MainConfigOwner& config,
                         PrefsApplyPort& port) {
    const std::vector<PrefsStep> steps = prefs_changes(old, next);
    // Every step reads the configuration as the new preferences make it.
    config.follow_preferences(next);
    for (PrefsStep step : steps) {
        // The configuration is read anew for each step, not held across them.
        apply_step(step, old, next, config.config(), port);
    }
    // Without a listed difference there is no redraw, though the configuration has still followed
    // the new preferences. Several changes at once share this one redraw.
    if (!steps.empty()) {
        port.notify();
    }
}

}  // namespace halvet::windows::main
