// What a live meeting's final speaker reconciliation needs, kept while the meeting runs so that a meeting cut short
// by a crash can still have it: the reconciled channel's speaker timeline, with the audio range of every turn, and
// the run key the end would schedule it under. Kept beside the meeting's stored timeline, not in it, so that a
// reconciliation of an earlier end still finds the timeline it was scheduled against. The end's save drops it; the
// recovery after a crash schedules the reconciliation from it.
//
//   db::save_live_speaker_checkpoint("42", {timeline, key});          // the meeting's writer, now and then
//   auto kept = db::load_live_speaker_checkpoint_on(conn, "42");      // none: nothing kept
//   db::drop_live_speaker_checkpoint_on(conn, "42");                  // inside the caller's transaction
//
// Thread rule: free functions, safe on any thread; "_on" functions use the caller's connection.
#pragma once

#include "app/core/store/sqlite.h"
#include "base/result.h"
#include "diarization/reconciliation.h"
#include "diarization/timeline.h"

#include <optional>
#include <string_view>

namespace halvet {

struct LiveSpeakerCheckpoint {
    SpeakerTimelineSnapshot timeline;
    ReconciliationRunKey key;

    friend bool operator==(const LiveSpeakerCheckpoint&, const LiveSpeakerCheckpoint&) = default;
};

namespace db {

// Replaces the meeting's checkpoint; a timeline that does not build is refused.
Result<Ok> save_live_speaker_checkpoint(std::string_view session_id, const LiveSpeakerCheckpoint& checkpoint);

Result<std::optional<LiveSpeakerCheckpoint>> load_live_speaker_checkpoint_on(Connection& conn,
                                                                             std::string_view session_id);

Result<Ok> drop_live_speaker_checkpoint_on(Connection& conn, std::string_view session_id);

}  // namespace db

}  // namespace halvet
