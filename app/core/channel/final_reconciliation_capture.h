// The end-of-meeting handle of one channel's speaker state: taken on the UI thread when the meeting is saved, then
// moved to the final speaker-reconciliation thread, which waits a bounded time for the diarizer runs to exit and
// takes one combined snapshot of everything the reconciliation needs.
//
//   auto capture = mic->final_session_reconciliation_capture(bindings);        // UI thread
//   std::thread([capture = std::move(*capture)] {
//       auto snapshot = capture.wait_and_snapshot(std::chrono::seconds(12));  // blocks this thread only
//   });
//
// The handle shares the objects behind it; each is locked alone while it is read.
#pragma once

#include "app/core/channel/channel_speaker_state.h"
#include "app/core/channel/diarizer_audio_fingerprint.h"
#include "app/core/channel/start_request.h"
#include "diarization/cannot_link.h"
#include "diarization/host_validated_alias_backfill.h"
#include "diarization/learning.h"
#include "diarization/timeline.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace halvet {

struct FinalSessionSnapshot {
    SpeakerTimelineSnapshot timeline;
    CannotLinkSnapshot cannot_link;  // an empty one when the graphs combine to none
    std::vector<LearningDecision> learning_decisions;
    std::optional<AcousticAliasBackfillProposal> alias_proposal;
    std::string audio_fingerprint;  // 64 lowercase hex digits
    ChannelKind kind = ChannelKind::Mic;
    bool diarizer_finished = false;  // every awaited run exited successfully within the wait
};

struct FinalSessionReconciliationCapture {
    std::vector<SpeakerTimelineCapture> captures;  // earlier runs first
    std::vector<SharedCannotLinkGraph> cannot_link_graphs;
    std::vector<TranscriptTurnBinding> bindings;
    std::shared_ptr<DiarizerAudioFingerprint> audio_fingerprint;
    ChannelKind kind = ChannelKind::Mic;

    // Waits for every run's exit under one deadline `limit` from now on the uptime clock: true when each exited
    // successfully in time. Never on the UI thread.
    bool wait_for_diarizers(std::chrono::milliseconds limit) const;
    // Waits for every run's exit under one deadline `limit` from now on the uptime clock, then snapshots. None when
    // the combined timeline is absent. Never on the UI thread.
    std::optional<FinalSessionSnapshot> wait_and_snapshot(std::chrono::milliseconds limit) const;
};

}  // namespace halvet
