// UI thread only. The caption window's fields on the main window: the open window, its queued open, the user's
// dismissal for this recording, and the record that follows the screen it sits on.
#pragma once

#include "app/core/windows/hud/hud_geometry.h"
#include "app/core/windows/main/window_port.h"

#include <cstdint>
#include <optional>

namespace halvet::windows::hud {

// A caption window as its platform port names it.
using CaptionWindowId = std::uint64_t;

struct HudState {
    std::optional<CaptionWindowId> hud_window;
    // An open is queued and has not run yet.
    bool hud_open_pending = false;
    // The caption window's own close button hides it for the rest of this recording.
    bool hud_dismissed = false;
    // The screen tracking record: the visible frame last seen, the origin at the previous check and how many checks
    // in a row it stood still.
    std::optional<main::WindowFrame> hud_screen_frame;
    std::optional<HudPoint> hud_seen_origin;
    std::uint32_t hud_origin_steady = 0;
};

void clear_screen_tracking(HudState& state);

// One check of a caption window at `origin` on a screen whose visible frame is `visible`: true when it has stood
// still for 8 checks on a screen of another size, so it is to be refitted.
bool track_screen(HudState& state, HudPoint origin, const main::WindowFrame& visible);

}  // namespace halvet::windows::hud
