// Speaker keys and colours shared by every place that creates a speaker: the window's speaker map, the
// roster helpers and the store's materialised roster.
//
//   auto label = windows::shared::first_free_speaker_label([&](std::string_view l) { return used.contains(l); });
//   std::uint32_t rgba = windows::shared::speaker_palette_color(peer_count);
//   auto target = windows::shared::resolve_split_speaker_label(label_names, "Ana");   // a label, or ambiguous
//
// Thread rule: pure functions; callable from any thread.
#pragma once

#include "app/core/view_model/session.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// The first label that none of the speakers carries; "?" when all 702 are taken.
std::string next_free_label(const std::vector<Speaker>& speakers);

// A speaker reference (a label or a display name) resolved against label -> display name.
struct SplitSpeakerLabel {
    std::optional<std::string> label;
    bool ambiguous = false;  // only without a label

    friend bool operator==(const SplitSpeakerLabel&, const SplitSpeakerLabel&) = default;
};

// A label that no other entry carries as its name resolves to itself; else a unique display name to its label.
SplitSpeakerLabel resolve_split_speaker_label(const std::map<std::string, std::string>& label_names,
                                              std::string_view reference);

// The (reference, proposed name) pairs whose reference resolves to a label outside `excluded`, in order.
std::vector<std::pair<std::string, std::string>> surviving_speaker_names(
    const std::vector<std::pair<std::string, std::string>>& proposals,
    const std::map<std::string, std::string>& label_names, const std::set<std::string>& excluded);

// One turn of a text stream as the run helpers see it.
struct RunTurn {
    std::int64_t seq = 0;
    std::int64_t time = 0;  // elapsed whole seconds
    std::string label;
};

// The turns of one speaker's run and the earliest and latest time among them.
struct RunTimeRange {
    std::vector<std::int64_t> seqs;
    std::int64_t first_time = 0;
    std::int64_t last_time = 0;

    friend bool operator==(const RunTimeRange&, const RunTimeRange&) = default;
};

// The run of `label` that starts at the first turn at or after `start`; none when that turn is another speaker's.
std::optional<RunTimeRange> resolve_run_time_range(const std::vector<RunTurn>& turns, std::string_view label,
                                                   std::int64_t start);

}  // namespace halvet::windows::shared
