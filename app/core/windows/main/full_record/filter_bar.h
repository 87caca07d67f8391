// The speaker filter bar's rules: one chip per speaker display group with its turn count, the previous and next
// buttons, and the width of the inline rename field.
//
//   auto chips = record::filter_chips(record::fr_speaker_chip_entries(turns), speakers);   // the user's first
//   float width = record::rename_field_width("Alexandra");
//
// Thread rule: pure functions; any thread.
#pragma once

#include "app/core/view_model/session.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvet::record {

struct ChipEntry {
    std::string key;
    std::uint32_t count = 0;
    friend bool operator==(const ChipEntry&, const ChipEntry&) = default;
};

// One entry per speaker key with its turns, the user's own keys first, else in order of first appearance.
std::vector<ChipEntry> fr_speaker_chip_entries(const std::vector<Turn>& turns);

// The entries merged by display group (keyed by the group's first key), in order of first appearance.
std::vector<ChipEntry> filter_chips(const std::vector<ChipEntry>& entries, const std::vector<Speaker>& speakers);

// What the bar shows: nothing unless open with two chips or more; "All" and a chip per group, the chosen one
// selected; the previous and next buttons only under a filter, each on while there is a turn to go to.
struct FilterChip {
    std::string key;  // the group's key
    std::string label;
    std::uint32_t count = 0;
    bool selected = false;
};
struct FilterBarModel {
    bool shown = false;
    std::uint32_t all_count = 0;
    bool all_selected = true;
    std::vector<FilterChip> chips;
    bool jumps_shown = false;
    bool prev_enabled = false;
    bool next_enabled = false;
};
struct FilterBarFacts {
    bool open = false;
    const std::vector<Turn>* turns = nullptr;
    const std::vector<Speaker>* speakers = nullptr;
    std::optional<std::string> effective_filter;
    std::vector<std::size_t> visible;  // the filter's rows
    float cursor_secs = 0.0F;
};
FilterBarModel filter_bar_model(const FilterBarFacts& facts);

// The rename field's width in px for a label: wide characters count 1, others 0.55, at least 4 units.
float rename_field_width(std::string_view label);

}  // namespace halvet::record
