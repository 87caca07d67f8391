// What the live transcript view shows each frame, decided without widgets: the rows (committed source turns, then
// the source partials of both channels), the toolbar's texts and buttons, the cost so far, the text-size cycle.
//
//   std::vector<Turn> rows = live_rows(state.live_sets, state.pending);   // reflowed; the speakers projected after
//   LiveToolbar bar = live_toolbar(config, rows.size(), state.usage.sent_secs);
//   float next = next_font_scale(config.font_scale);                      // 1.0 -> 1.2 -> 1.45 -> 1.0
//
// Pure functions; any thread (texts come from the current UI locale).
#pragma once

#include "app/core/live/live_turns.h"
#include "app/core/view_model/main_config.h"
#include "app/core/view_model/session.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace halvet::windows::main {

// The committed source turns, then the pending source partials (the earlier start first, the system channel's on
// equal starts), with leading punctuation moved back. Translation partials never show here.
std::vector<Turn> live_rows(const LiveSets& sets, const PendingTurns& pending);
// The same rows written over `rows`: turns copied onto the last frame's keep its storage, so a frame of a long
// meeting allocates next to nothing for the turns that stayed.
void fill_live_rows(std::vector<Turn>& rows, const LiveSets& sets, const PendingTurns& pending);
// The pending source partials after `rows`: the earlier start first, the system channel's on equal starts.
void append_source_partials(std::vector<Turn>& rows, const PendingTurns& pending);
// The same partials in that order; the unused places null.
std::array<const Turn*, 2> source_partials(const PendingTurns& pending);

struct LiveToolbar {
    std::string count;                    // "12"
    std::string count_label;              // "turns"
    std::string cost;                     // "$0.37"
    std::optional<std::string> priority;  // none: no priority switch
    std::string font_scale;
    std::string hud;
    std::optional<std::string> peer_voice;  // Translate only
};
LiveToolbar live_toolbar(const MainConfig& config, std::size_t rows, double usage_seconds);

// Dollars with two decimals for the provider seconds at the meeting's rate.
std::string live_cost_text(SessionMode mode, ProviderKind provider, double usage_seconds);

// The scale after `scale` in the cycle 1.0, 1.2, 1.45; a scale off the cycle goes back to 1.0.
float next_font_scale(float scale);
std::string font_scale_label(float scale);

}  // namespace halvet::windows::main
