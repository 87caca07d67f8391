// Which text stream a provider segment belongs to.
//
//   std::string_view name = segmentation_mode_name(SegmentationMode::Source);   // "Source"
//   auto mode = parse_segmentation_mode("Translation");
//
// Plain values; safe to copy between threads.
#pragma once

#include "base/json/json.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace halvet {

enum class SegmentationMode : std::uint8_t {
    Translation = 0,
    Source = 1,
};

// The debug and stored form: "Translation" or "Source".
constexpr auto json_description(json::For<SegmentationMode>) {
    return json::enumeration<SegmentationMode>(
        "SegmentationMode", {{SegmentationMode::Translation, "Translation"}, {SegmentationMode::Source, "Source"}});
}

constexpr std::string_view segmentation_mode_name(SegmentationMode mode) {
    return json::enum_name(mode);
}

constexpr std::optional<SegmentationMode> parse_segmentation_mode(std::string_view name) {
    return json::enum_from_name<SegmentationMode>(name);
}

}  // namespace halvet
