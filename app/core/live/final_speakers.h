// The end of a meeting waits for its diarizer: once the channels stop, it still judges the speech it had not heard
// out and writes its final grouping. On the meeting's ordered writer, before the save, the wait is bounded; then the
// live timeline (without the final pass) and both channels' cannot-link evidence are taken again, each turn the
// channel's diarizer attributed takes the speaker the whole timeline gives its audio, and the final
// reconciliation's input is built on that live timeline. A speaker the pass emptied into another is merged into it:
// its row leaves and, when the live rows showed it, the saved meeting's review banner offers the merge back.
//
//   FinalSpeakers settle{.capture = *capture, .key = key, .labels = labels, .sets = state.live_sets};  // UI thread
//   auto emptied = settle_final_speakers(job, settle, kFinalSpeakersWait, now_ms);   // the writer's thread
//   auto merges = final_pass_merges(job.record.id, emptied, rows, settle.shown);     // the rows to be stored
//
// Thread rule: plain values; settle_final_speakers blocks its thread for at most the wait.
#pragma once

#include "app/core/channel/final_reconciliation_capture.h"
#include "app/core/corrections/speaker_review.h"
#include "app/core/live/live_persist.h"
#include "app/core/live/live_turn_updates.h"
#include "app/core/live/live_turns.h"
#include "diarization/reconciliation.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace halvet {

// What a diarizer needs at most to finish once its input ends: it is killed 10 s after the channel stops.
inline constexpr std::chrono::milliseconds kFinalSpeakersWait{12000};

struct FinalSpeakers {
    FinalSessionReconciliationCapture capture;               // the reconciled channel's
    std::optional<FinalSessionReconciliationCapture> other;  // the other channel's, for its evidence
    std::optional<ReconciliationRunKey> key;                 // none: no final reconciliation
    std::optional<CannotLinkSnapshot> evidence;              // the channel's, when the meeting ended
    std::map<std::string, std::string, std::less<>> labels;  // speaker id -> the label its turns carry
    LiveSets sets;                                           // the saved turns with their segment keys
    std::set<std::string> shown;                             // the labels the live rows showed at the end
};

// Fills the job's timeline, cannot-link evidence, input (with a key and a timeline), turns and overrides. A turn
// whose final speaker has no label yet keeps its own; so does one the user corrected. Returns the speakers whose
// every turn the pass gave to one other speaker.
std::vector<EmptiedSpeaker> settle_final_speakers(MeetingSaveJob& job, const FinalSpeakers& settle,
                                                  std::chrono::milliseconds limit, std::uint64_t epoch_ms);

// The speakers the final pass merges away.
struct FinalPassMerges {
    std::vector<HistoryMergeRecord> records;  // offered back for review
    // Merged without a record: no live row showed them (an automatic split the diarizer never heard, say), so there
    // is nothing the user saw to give back.
    std::vector<std::string> unseen_keys;
    // Every merged key: their rows leave.
    std::vector<std::string> keys() const;
};

// The merges of the saved meeting for the emptied speakers among `rows`: only a speaker of its own id that nobody
// named (no name set by the user, no person) is merged, and only into a speaker that has a row; it gets a record when
// `shown` (the labels the live rows showed) holds its label.
FinalPassMerges final_pass_merges(const std::string& session_id, const std::vector<EmptiedSpeaker>& emptied,
                                  const std::vector<PersistedSpeaker>& rows, const std::set<std::string>& shown);

// What the stored final pass changes in the ended meeting on view.
struct SettledMeeting {
    FinalPassMerges merges;
    std::vector<PersistedSpeaker> rows;  // as stored, recounted
    std::uint32_t speaker_count = 0;     // the meeting's stored count, the merged speakers gone
    std::vector<Turn> translation_turns;
    std::vector<Turn> source_turns;
    SpeakerOverrideSnapshot overrides;
};

// The meeting's speakers as shown once the final pass is stored: the merged ones leave, the others take the turns
// and shares of their stored rows (by key); a speaker without a stored row keeps its own.
std::vector<Speaker> settled_speakers(std::vector<Speaker> shown, const std::vector<PersistedSpeaker>& stored,
                                      const FinalPassMerges& merges);

// The meeting's speaker count once the merged speakers among `rows` have left.
std::uint32_t settled_speaker_count(std::uint32_t counted, const std::vector<PersistedSpeaker>& rows,
                                    const FinalPassMerges& merges);

}  // namespace halvet
