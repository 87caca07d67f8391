// Which text stream a provider segment belongs to.
//
//   std::string_view name = segmentation_mode_name(SegmentationMode::Source);   // "Source"
//   auto mode = parse_segmentation_mode("Translation");
//
// Plain values; safe to copy between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace halvet {

enum class SegmentationMode : std::uint8_t {
    Translation = 0,
    Source = 1,
};

// The debug and stored form: "Translation" or "Source".
constexpr std::string_view segmentation_mode_name(SegmentationMode mode) {
    return mode == SegmentationMode::Source ? "Source" : "Translation";
}

constexpr std::optional<SegmentationMode> parse_segmentation_mode(std::string_view name) {
    if (name == "Translation") {
        return SegmentationMode::Translation;
    }
    if (name == "Source") {
        return SegmentationMode::Source;
    }
    return std::nullopt;
}

}  // namespace halvet
