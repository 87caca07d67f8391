// The store writes of the review banner on a saved meeting, run in the meeting's write order by the window's
// write-then-sync. Each logs its own failures and goes on where the rest still makes sense.
//
//   write_kept_split("42", "split-0", now_secs, log);    // the provenance columns NULL for that speaker only
//   write_undone_split(undone, log);                      // turns, the override layer, then the speaker rows
//
// Thread rule: free functions for a worker of the meeting's ordered writer; each opens its own connection.
#pragma once

#include "app/core/store/speakers.h"
#include "base/log_sink.h"
#include "diarization/override_layer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace halvet::corrections {

// Warnings "keep_split_history clear provenance {}: {}".
void write_kept_split(const std::string& session_id, const std::string& sid, std::int64_t now_secs, LogSink& log);

// A split folded back into its origin.
struct UndoneSplitWrite {
    std::string session_id;
    std::string split_key;
    std::string origin_key;
    std::string split_sid;
    std::uint32_t origin_turns = 0;
    float origin_share = 0;
    SpeakerOverrideSnapshot overrides;  // the layer with the split's attributions pointed at the origin
};
// Warnings "undo_split_history reassign turns {}: {}" (the rest is then left), "... save overrides {}: {}",
// "undo_split_history load speakers {}: {}", "undo_split_history save speakers {}: {}".
void write_undone_split(const UndoneSplitWrite& undo, LogSink& log);

// A merge taken back: the moved seqs per segmentation go from the target back to the merged key.
struct UndoneMergeWrite {
    std::string session_id;
    std::string merged_key;
    std::string target_key;
    std::vector<std::uint32_t> translation_seqs;
    std::vector<std::uint32_t> source_seqs;
    std::uint32_t target_turns = 0;
    float target_share = 0;
    PersistedSpeaker merged;  // with its recounted turns and share
    SpeakerOverrideSnapshot overrides;
    std::int64_t now_secs = 0;
};
// Warnings "undo_rename_merge_history reassign seqs {}: {}" (the other segmentation and the rows still go),
// "... save overrides {}: {}", "undo_rename_merge_history load speakers {}: {}", "... save speakers {}: {}".
void write_undone_merge(const UndoneMergeWrite& undo, LogSink& log);

}  // namespace halvet::corrections
