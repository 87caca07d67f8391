// The end of a meeting waits for its diarizer: once the channels stop, it still judges the speech it had not heard
// out and writes its final grouping. On the meeting's ordered writer, before the save, the wait is bounded; then the
// live timeline (without the final pass) and both channels' cannot-link evidence are taken again, each turn the
// channel's diarizer attributed takes the speaker the whole timeline gives its audio, and the final
// reconciliation's input is built on that live timeline.
//
//   FinalSpeakers settle{.capture = *capture, .key = key, .labels = labels, .sets = state.live_sets};  // UI thread
//   settle_final_speakers(job, settle, kFinalSpeakersWait, now_ms);   // the writer's thread, before the save
//
// Thread rule: plain values; settle_final_speakers blocks its thread for at most the wait.
#pragma once

#include "app/core/channel/final_reconciliation_capture.h"
#include "app/core/live/live_persist.h"
#include "app/core/live/live_turns.h"
#include "diarization/reconciliation.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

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
};

// Fills the job's timeline, cannot-link evidence, input (with a key and a timeline), turns and overrides. A turn
// whose final speaker has no label yet keeps its own; so does one the user corrected.
void settle_final_speakers(MeetingSaveJob& job, const FinalSpeakers& settle, std::chrono::milliseconds limit,
                           std::uint64_t epoch_ms);

}  // namespace halvet
