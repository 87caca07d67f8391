/*
 * Turns the window's origin into the float pair kept in the preferences, and writes that pair back
 * only when it differs.
 */
#include "app/core/windows/hud/hud_position.h"

namespace halvet::windows::hud {

std::optional<std::array<float, 2>> read_position(const CaptionWindows& windows, CaptionWindowId id) {
    const std::optional<HudPoint> origin = windows.origin(id);
    if (!origin) {
        return std::nullopt;
    }
    return std::array<float, 2>{static_cast<float>(origin->x), static_cast<float>(origin->y)};
}

void write_position(PreferencesStore& prefs, std::array<float, 2> origin, LogSink& log) {
    // An unset preference never equals a pair, so the first position is saved even at (0, 0).
    if (prefs.prefs().hud_last_origin == origin) {
        return;
    }
    log_to(log, LogLevel::Info, "hud", "HUD position saved: ({}, {})", origin[0], origin[1]);
    prefs.update([origin](AppPreferences& p) { p.hud_last_origin = origin; });
}

}  // namespace halvet::windows::hud
