/*
 * Decides when a caption window that has landed on another screen should be refitted, by comparing
 * each check with the previous one kept in HudState. Clearing the record makes the next check a
 * fresh start.
 */
#include "app/core/windows/hud/hud_state.h"

#include <cmath>
#include <limits>

namespace halvet::windows::hud {
namespace {

// Checks an origin must stand still before a new screen size refits the window: a drag is left alone.
constexpr std::uint32_t kSteadyChecks = 8;
constexpr double kTolerance = 0.5;

bool near(double a, double b) {
    return std::abs(a - b) < kTolerance;
}

}  // namespace

void clear_screen_tracking(HudState& state) {
    state.hud_screen_frame.reset();
    state.hud_seen_origin.reset();
    state.hud_origin_steady = 0;
}

bool track_screen(HudState& state, HudPoint origin, const main::WindowFrame& visible) {
    const bool still =
        state.hud_seen_origin && near(state.hud_seen_origin->x, origin.x) && near(state.hud_seen_origin->y, origin.y);
    if (!still) {
        state.hud_origin_steady = 0;
    } else if (state.hud_origin_steady < std::numeric_limits<std::uint32_t>::max()) {
        // Stops at the maximum instead of wrapping to 0, which would look like a move.
        ++state.hud_origin_steady;
    }
    state.hud_seen_origin = origin;
    if (!state.hud_screen_frame) {
        state.hud_screen_frame = visible;
        return false;
    }
    const main::WindowFrame& seen = *state.hud_screen_frame;
    const bool other_screen = !near(seen.x, visible.x) || !near(seen.y, visible.y) ||
                              !near(seen.width, visible.width) || !near(seen.height, visible.height);
    // While the window moves, the old frame stays recorded, so the change is still noticed once it
    // rests: the first check at a new origin counts 0, the ninth counts 8 and returns true.
    if (state.hud_origin_steady < kSteadyChecks || !other_screen) {
        return false;
    }
    state.hud_screen_frame = visible;
    state.hud_origin_steady = 0;
    return true;
}

}  // namespace halvet::windows::hud
