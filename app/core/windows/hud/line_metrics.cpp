/*
 * Scales fixed text sizes by the font scale and estimates name widths from code points alone,
 * without measuring glyphs.
 */
#include "app/core/windows/hud/line_metrics.h"

#include "base/text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

namespace halvet::windows::hud {
namespace {

constexpr std::array<std::pair<std::uint32_t, std::uint32_t>, 8> kWideRanges{{
    {0x1100, 0x115F},
    {0x2E80, 0xA4CF},
    {0xAC00, 0xD7A3},
    {0xF900, 0xFAFF},
    {0xFE30, 0xFE6F},
    {0xFF00, 0xFF60},
    {0xFFE0, 0xFFE6},
    {0x20000, 0x3FFFD},
}};

bool wide(std::uint32_t code_point) {
    return std::ranges::any_of(
        kWideRanges, [&](const auto& range) { return code_point >= range.first && code_point <= range.second; });
}

}  // namespace

// At scale 1 the names are padded by (22 - 13.5) / 2 = 4.25, or 2.25 with a small source, which
// centres them on the first source line.
LineMetrics line_metrics(float font_scale, bool source_small) {
    const float s = font_scale;
    const float u = source_small ? 18.0f : 22.0f;
    return {
        .source = {.font_px = (source_small ? 12.5f : 16.0f) * s, .line_px = u * s},
        .large = {.font_px = 16.0f * s, .line_px = 22.0f * s},
        .small = {.font_px = 12.5f * s, .line_px = 18.0f * s},
        .name_line_px = 13.5f * s,
        .speaker_top_padding = std::max((s * u - s * 13.5f) / 2.0f, 0.0f),
        .min_row_px = 22.0f * s,
    };
}

float name_width_estimate(std::string_view name) {
    float units = 0;
    for (std::size_t at = 0; at < name.size();) {
        const text::DecodedCodePoint decoded = text::decode_at(name, at);
        units += wide(decoded.code_point) ? 1.0f : 0.55f;
        // A decoded length of 0 still advances one byte, or the loop would never end.
        at += std::max<std::size_t>(decoded.length, 1);
    }
    return kSpeakerNamePx * units;
}

bool name_needs_tooltip(std::string_view name) {
    // Eleven narrow characters give about 63.5 and stay plain; twelve give 69.3 and need the
    // tooltip.
    return name_width_estimate(name) > kNameTooltipAbovePx;
}

bool follows_newest(double offset_y, double max_scroll) {
    // With a maximum of 100, an offset of -95 leaves 5 and follows; -90 leaves 10 and does not.
    return max_scroll <= 0 || offset_y + max_scroll <= kFollowWithinPx;
}

}  // namespace halvet::windows::hud
