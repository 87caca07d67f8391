// How much of a window the user cannot see, from the window's frame, the screens and the windows stacked above it.
//
//   std::vector<nlohmann::json> above = ...;  // one description per window above ours, topmost last or first
//   float hidden = windows::shared::obscured_ratio(frame, screen_frames, above, getpid());
//
// All rectangles are in the widget kit's logical, top-left coordinates. A description is a JSON object:
//   {"layer": 0, "owner_pid": 4711, "alpha": 1.0, "bounds": {"X": 0, "Y": 0, "Width": 800, "Height": 600}}
// Only "layer" and "bounds" are required; a window missing either, or any of the four bounds numbers, covers nothing.
#pragma once

#include <QtCore/QRectF>
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace halvet::windows::shared {

// Description keys of a covering window.
inline constexpr std::string_view kWindowLayer = "layer";
inline constexpr std::string_view kWindowOwnerPid = "owner_pid";
inline constexpr std::string_view kWindowAlpha = "alpha";
inline constexpr std::string_view kWindowBounds = "bounds";

// Layer of ordinary application windows; anything kept above them (panels, menus, docks) has another layer.
inline constexpr double kNormalWindowLayer = 0;

// The value under `key` of a JSON object when it is a number; nothing for a missing key, another type or a
// non-object.
std::optional<double> find_f64(const nlohmann::json& dictionary, std::string_view key);

// Share of `window` (0 to 1, in 1/256 steps) that lies on no screen or under a covering window, on a 16 x 16 grid.
// `covering` is nothing when the window list could not be read: then only off-screen samples count. Windows of
// `own_pid`, of another layer or with alpha below 0.1 do not cover. An empty window or no screens answer 0.
float obscured_ratio(const QRectF& window, const std::vector<QRectF>& screens,
                     const std::optional<std::vector<nlohmann::json>>& covering, std::int64_t own_pid);

}  // namespace halvet::windows::shared
