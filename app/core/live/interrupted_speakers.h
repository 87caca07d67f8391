// The final speaker reconciliation that a meeting cut short by a crash missed, run once at the next start from what
// the meeting kept while it ran (live_speaker_checkpoints.h): the kept timeline becomes the meeting's stored one, a
// job is scheduled under the kept run key and run to its commit at once, with the kept timeline standing in for the
// diarizer's final pass (which died with the process); then each stored turn of the other side takes the speaker
// the committed timeline gives its audio, as the end of a meeting settles them, so that counts, exports and search
// read what the saved view shows.
//
//   if (auto settled = reconcile_interrupted_speakers("42", log); !settled) { ...the speakers stay as stored... }
//
// Thread rule: free functions on the start-up thread, before the window starts anything; they block on the store.
#pragma once

#include "app/core/store/sqlite.h"
#include "base/log_sink.h"
#include "base/result.h"
#include "diarization/timeline.h"

#include <cstddef>
#include <optional>
#include <string_view>

namespace halvet {

// The committed timeline; none when the meeting kept nothing. An error leaves the speakers as they were stored (and
// a job the store recorded as failed or still pending).
Result<std::optional<SpeakerTimelineSnapshot>> reconcile_interrupted_speakers(std::string_view session_id,
                                                                              LogSink& log);

// Inside the caller's transaction: each turn of the other side whose audio the timeline holds takes the label of
// the speaker it gives that audio (by the speaker rows' identities); the user's own turns, turns the user corrected
// and speakers without a row keep theirs. Returns how many turns changed.
Result<std::size_t> settle_turn_speakers_on(db::Connection& conn, std::string_view session_id,
                                            const SpeakerTimeline& timeline);

}  // namespace halvet
