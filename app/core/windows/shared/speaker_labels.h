// Speaker keys and colours shared by every place that creates a speaker: the window's speaker map, the
// roster helpers and the store's materialised roster.
//
//   auto label = windows::shared::first_free_speaker_label([&](std::string_view l) { return used.contains(l); });
//   std::uint32_t rgba = windows::shared::speaker_palette_color(peer_count);
//
// Thread rule: pure functions; callable from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace halvet::windows::shared {

// Colours of new speakers, 0xRRGGBBAA, in creation order.
inline constexpr std::array<std::uint32_t, 8> kSpeakerPalette = {
    0xFF6B5EFF, 0x2BD5E4FF, 0xBED628FF, 0xFC78C8FF, 0x22BA80FF, 0xF0A726FF, 0xC1B1FCFF, 0xFDB5B3FF,
};

// The palette entry for the n-th created speaker; wraps after the eighth.
constexpr std::uint32_t speaker_palette_color(std::size_t n) {
    return kSpeakerPalette[n % kSpeakerPalette.size()];
}

// One- and two-letter labels: "A".."Z", then "AA", "AB", .., "ZZ" (first letter outer).
inline constexpr std::size_t kSpeakerLabelCount = 26 + 26 * 26;

// The i-th label of that order (i < kSpeakerLabelCount).
std::string speaker_label_at(std::size_t index);

// The first label of that order for which `taken` is false; none when all 702 are taken.
std::optional<std::string> first_free_speaker_label(const std::function<bool(std::string_view)>& taken);

}  // namespace halvet::windows::shared
