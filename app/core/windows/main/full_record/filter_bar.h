// The speaker filter bar's rules: one chip per speaker display group with its turn count, the previous and next
// buttons, and the width of the inline rename field.
//
//   auto chips = record::filter_chips(record::fr_speaker_chip_entries(turns), speakers);   // the user's first
//   float width = record::rename_field_width("Alexandra");
//
// Thread rule: pure functions; any thread.
#pragma once

#include "app/core/view_model/session.h"

#include <cstdint>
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

// The rename field's width in px for a label: wide characters count 1, others 0.55, at least 4 units.
float rename_field_width(std::string_view label);

}  // namespace halvet::record
