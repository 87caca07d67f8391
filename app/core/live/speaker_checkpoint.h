// A live meeting keeps on its writer what its final speaker reconciliation needs: the reconciled channel's
// timeline, with the audio range of every committed turn, and the run key its end would use. A meeting cut short by
// a crash is reconciled from it at the next start (interrupted_speakers.h).
//
//   checkpoint_live_speakers(ctx);                       // after a turn is stored; writes at most every 30 s
//   auto key = meeting_run_key(ctx, capture);            // the end's key, from the same settings
//
// Thread rule: UI thread only; the write runs in the meeting's ordered writer.
#pragma once

#include "app/core/channel/final_reconciliation_capture.h"
#include "app/core/live/live_context.h"
#include "diarization/reconciliation.h"

#include <chrono>
#include <optional>

namespace halvet {

// How often a live meeting's speaker data is stored at most: the crash recovery loses the turns after the last one.
inline constexpr std::chrono::milliseconds kSpeakerCheckpointEvery{30000};

// The run key of the meeting's reconciliation over what the capture's diarizer accepted so far; none without an
// audio fingerprint or with a blank field.
std::optional<ReconciliationRunKey> meeting_run_key(const LiveContext& ctx,
                                                    const FinalSessionReconciliationCapture& capture);

// Stores the timeline and key of the live meeting when the last store is at least kSpeakerCheckpointEvery ago (or
// none was made) and the channel has both; a failed write is logged as "save live speaker checkpoint: {}".
void checkpoint_live_speakers(LiveContext& ctx);

}  // namespace halvet
