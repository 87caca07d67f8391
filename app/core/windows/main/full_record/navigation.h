// The full-record view's moves through a meeting as pure rules: which rows show under a speaker filter, which row
// plays now, where a jump or a seek lands, and how the view opens for a meeting's mode.
//
//   auto rows = record::visible_turn_ix(turns, group);              // every index, or the group's turns
//   auto active = record::active_idx(turns, rows, 12.9f);          // the row whose turn started last
//   auto start = record::filter_jump_target(turns, rows, 31.5f, /*forward=*/false);
//
// Thread rule: pure functions; any thread.
#pragma once

#include "app/core/view_model/config_types.h"
#include "app/core/view_model/session.h"
#include "types/segmentation_mode.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace halvet::record {

// A position in whole seconds: truncated, negatives 0.
std::uint32_t whole_secs(float secs);

// The indices of the turns shown: every one, or, with a group, those whose speaker is in it, in order.
std::vector<std::size_t> visible_turn_ix(const std::vector<Turn>& turns, const std::vector<std::string>* group);

// The last visible row whose turn started at or before the cursor's whole second; none before the first.
std::optional<std::size_t> active_idx(const std::vector<Turn>& turns, const std::vector<std::size_t>& visible,
                                      float cursor_secs);

// The start a filter jump plays from: forward the first visible start after the cursor's second, backward the last
// whose start + 1 lies before it (a turn begun within the last second is passed over). None: nowhere to go.
std::optional<std::uint32_t> filter_jump_target(const std::vector<Turn>& turns, const std::vector<std::size_t>& visible,
                                                float cursor_secs, bool forward);

// A seek's position: 0 up to the length, which counts as at least 1 s.
float seek_clamp(float secs, std::uint32_t total_secs);

// The mix mode a meeting opens in: source only for record-only meetings, else both.
std::uint8_t opening_mix_mode(SessionMode mode);

// Whether the rows open with the source text first: translated meetings follow their stored priority (the default
// without a record), the others always do.
bool opening_source_first(SessionMode mode, std::optional<SegmentationMode> stored, SegmentationMode fallback);

}  // namespace halvet::record
