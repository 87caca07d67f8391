// The sizes one caption line is drawn at, by text size and emphasis, the rule for long speaker names, and when the
// captions list follows the newest line.
//
//   LineMetrics m = hud::line_metrics(1.45f, false);   // source 23.2 px on 31.9 px lines, names padded by 6.1625
//   if (hud::name_needs_tooltip("Bartholomew Q")) wrap_in_tooltip(name);
//   if (hud::follows_newest(offset_y, max_scroll)) scroll_to_bottom_next_layout();
//
// Pure functions; any thread.
#pragma once

#include <string_view>

namespace halvet::windows::hud {

inline constexpr float kSpeakerColumnPx = 72.0f;
inline constexpr float kSpeakerNamePx = 10.5f;
inline constexpr float kChipSlotPx = 24.0f;
// A speaker name estimated wider than this shows its full text as a tooltip.
inline constexpr float kNameTooltipAbovePx = 66.0f;
// The list keeps following the newest line within this distance of its bottom.
inline constexpr double kFollowWithinPx = 6.0;

struct TextSize {
    float font_px = 0;
    float line_px = 0;
};

struct LineMetrics {
    TextSize source;
    TextSize large;  // a translation drawn large
    TextSize small;  // a translation drawn small
    float name_line_px = 0;
    float speaker_top_padding = 0;  // aligns the names with the first text line
    float min_row_px = 0;
};

LineMetrics line_metrics(float font_scale, bool source_small);

// 10.5 px for every wide East-Asian character, 0.55 of that for any other.
float name_width_estimate(std::string_view name);
bool name_needs_tooltip(std::string_view name);

// At the bottom when the list cannot scroll or its offset (zero or negative) is within 6 px of the maximum.
bool follows_newest(double offset_y, double max_scroll);

}  // namespace halvet::windows::hud
