// The store writes of speaker corrections on a saved meeting, run in the meeting's write order by the window's
// write-then-sync (and the live meeting's run move by its own queue entry). Each logs its own failures.
//
//   write_speaker_renames("42", {{"B", "Host"}, {"D", "Host"}}, log);   // one transaction, then the search text
//   write_run_move(move, log);                                          // turns, overrides, then speaker rows
//
// Thread rule: free functions for a worker of the meeting's ordered writer; each opens its own connection.
#pragma once

#include "app/core/corrections/run_reassignment.h"
#include "app/core/store/speakers.h"
#include "base/log_sink.h"
#include "diarization/override_layer.h"
#include "types/segmentation_mode.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace halvet::corrections {

inline constexpr std::string_view kLogTarget = "corrections";

// (speaker key, new name) pairs, in order.
void write_speaker_renames(const std::string& session_id, const std::vector<std::pair<std::string, std::string>>& names,
                           LogSink& log);

// A run moved from `source_key` to `target_key`: the primary seqs and the other segmentation's seconds.
struct RunMoveWrite {
    std::string session_id;
    std::string source_key;
    std::string target_key;
    SegmentationMode primary = SegmentationMode::Source;
    std::vector<std::uint32_t> seqs;
    std::int64_t first_sec = 0;
    std::int64_t last_sec = 0;
    SpeakerOverrideSnapshot overrides;
};

// The live meeting's store task: the turns, then the overrides with the turns they show; each step runs whatever the
// other did. Warnings "reassign_run_live: {}", "reassign_run_live save overrides: {}".
void write_live_run_move(const RunMoveWrite& move, LogSink& log);

// The saved meeting's roster as the move leaves it.
struct RosterUpdate {
    std::uint32_t source_turns = 0;
    float source_share = 0;
    std::uint32_t target_turns = 0;
    float target_share = 0;
    // A speaker split off for the run; its sid is chosen against the stored rows.
    std::optional<PersistedSpeaker> new_speaker;
};

// The saved meeting's write: turns, overrides, and with `roster` its speaker rows. Warnings "reassign_run_history: {}",
// "reassign_run_history save overrides: {}", "reassign_run_history load speakers {}: {}",
// "reassign_run_history save speakers {}: {}".
void write_history_run_move(const RunMoveWrite& move, const std::optional<RosterUpdate>& roster, LogSink& log);

// The default label under the user's flag for one speaker ("reset speaker display {}: {}").
void write_default_display_name(const std::string& session_id, const std::string& key, const std::string& label,
                                LogSink& log);

// A disowned speaker's rows: the first row's seeded voiceprint is deleted, every row with the key loses its person
// and takes the default label ("split speaker load {}: {}", "split speaker {}: {}").
void write_disowned_speaker(const std::string& session_id, const std::string& key, const std::string& label,
                            LogSink& log);

// One turn of an undone manual move going back to its automatic speaker.
struct TurnSpeakerChange {
    std::uint32_t seq = 0;
    SegmentationMode segmentation = SegmentationMode::Source;
    std::string speaker;
};
// The layer after an undo, its turns and the recounted speakers, in one transaction; a stored layer of a newer
// version keeps everything as it is ("undo manual speaker override: {}").
void write_undone_override(const std::string& session_id, const SpeakerOverrideSnapshot& snapshot,
                           const std::vector<TurnSpeakerChange>& changes, const std::vector<KeyShare>& counts,
                           std::int64_t now_secs, LogSink& log);

// "split-{n}" with the smallest n that no stored speaker's sid has.
std::string free_split_sid(const std::vector<PersistedSpeaker>& stored);

}  // namespace halvet::corrections
