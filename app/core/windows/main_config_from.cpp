/*
 * Copies preferences into a fresh configuration field by field, so a field not assigned here keeps
 * its `MainConfig` default and a new preference has no effect until it gets a line. The input is
 * left unchanged.
 */
#include "app/core/windows/main_config_from.h"

#include <algorithm>

namespace halvet {

MainConfig main_config_from(const AppPreferences& prefs) {
    MainConfig config;
    config.peer_target_lang = prefs.peer_target_lang;
    config.self_target_lang = prefs.self_target_lang;
    config.input_device = prefs.input_device;
    // Capping the count at the list's size keeps the end iterator inside it: three languages give
    // 2, one gives 1, and an empty list gives 0 and copies nothing.
    auto langs = static_cast<std::ptrdiff_t>(std::min<std::size_t>(prefs.record_langs.size(), 2));
    config.record_langs.assign(prefs.record_langs.begin(), prefs.record_langs.begin() + langs);
    config.self_accent = prefs.self_accent;
    config.peer_accent = prefs.peer_accent;
    config.live_accent = prefs.live;
    config.font_scale = prefs.font_scale;
    config.tts_amp = prefs.tts_amp;
    config.silence_ms = prefs.silence_ms;
    config.provider = prefs.provider;
    config.title_font = prefs.title_font;
    config.priority = prefs.priority;
    config.sim_peer = prefs.sim_peer;
    config.sim_self = prefs.sim_self;
    config.hud_enabled = prefs.hud_enabled;
    config.density = prefs.density;
    config.output_mode = output_mode_from_routing(prefs.routing);
    config.speaker_sensitivity = prefs.speaker_sensitivity;
    config.mode = prefs.default_session_mode;
    return config;
}

}  // namespace halvet
