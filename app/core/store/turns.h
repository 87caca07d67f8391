// Transcript turn rows: one row per turn of each segmentation set ("translation", "source").
//
//   auto turns = db::load_turns_on(conn, "42", SegmentationMode::Translation);   // by start_sec, then seq
//   auto keys = db::load_run_turns_on(conn, "42", SegmentationMode::Translation, 30, 55);   // seq, start, key
//   db::replace_turn_sets_on(conn, "42", {{SegmentationMode::Translation, a}, {SegmentationMode::Source, b}}, now);
//   db::replace_live_turn_on(conn, "42", SegmentationMode::Source, turn, "B", now);   // one turn while live
//   db::reassign_turns_split("42", "B", "C", SegmentationMode::Translation, {4, 5}, 30, 55);  // one transaction
//
// Thread rule: free functions, safe on any thread; "_on" functions use the caller's connection and transaction.
#pragma once

#include "app/core/store/sqlite.h"
#include "app/core/view_model/session.h"
#include "app/core/view_model/speaker_labels.h"
#include "base/result.h"
#include "types/segmentation_mode.h"

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace halvet::db {

using TurnSet = std::pair<SegmentationMode, std::vector<Turn>>;

// The key mark of one turn, named by its set and sequence number.
struct TurnKeyFlag {
    SegmentationMode set = SegmentationMode::Translation;
    std::uint32_t seq = 0;
    bool key = false;
};

// "translation" or "source", the set names of the rows.
std::string_view segmentation_text(SegmentationMode mode);

Result<std::vector<Turn>> load_turns_on(Connection& conn, std::string_view session_id, SegmentationMode set);
// The sequence number, start and stored speaker key of each turn of the set that starts within [first_sec,
// last_sec], in the order of `load_turns_on`.
Result<std::vector<windows::shared::RunTurn>> load_run_turns_on(Connection& conn, std::string_view session_id,
                                                                SegmentationMode set, std::int64_t first_sec,
                                                                std::int64_t last_sec);
Result<Ok> replace_turn_sets_on(Connection& conn, std::string_view session_id, const std::array<TurnSet, 2>& sets,
                                std::int64_t timestamp);
// Inside the caller's transaction: replaces the one row of a live turn (meeting, set, seq) with `turn` under
// `speaker_key`; created and updated at `timestamp`. Errors: "clear turn: {}", "append turn {seq}: {}".
Result<Ok> replace_live_turn_on(Connection& conn, std::string_view session_id, SegmentationMode set, const Turn& turn,
                                std::string_view speaker_key, std::int64_t timestamp);
// Inside the caller's transaction: writes only `f_key` of the named turns, so edits made to other columns since the
// caller read the turns stay; a turn without a row is skipped.
Result<Ok> update_turn_key_flags_on(Connection& conn, std::string_view session_id,
                                    const std::vector<TurnKeyFlag>& flags);
Result<Ok> reassign_turns(std::string_view session_id, std::string_view old_key, std::string_view new_key);
// Both statements run in one transaction: either the whole run moves or nothing does.
Result<Ok> reassign_turns_split(std::string_view session_id, std::string_view old_key, std::string_view new_key,
                                SegmentationMode set, const std::vector<std::uint32_t>& seqs, std::int64_t start_low,
                                std::int64_t start_high);

}  // namespace halvet::db
