/*
 * Saves a live meeting's speaker timeline together with the run key of its reconciliation, at most
 * once per interval. Cheap checks come first, then the timeline and the capture are taken for the
 * same channel and turn bindings, and the write is queued on the meeting's writer. The session
 * state holds the time of the last checkpoint.
 */
#include "app/core/live/speaker_checkpoint.h"

#include "app/core/live/live_log_target.h"
#include "app/core/live/live_turns.h"
#include "app/core/live/meeting_end.h"
#include "app/core/store/live_speaker_checkpoints.h"

#include <utility>

namespace halvet {

std::optional<ReconciliationRunKey> meeting_run_key(const LiveContext& ctx,
                                                    const FinalSessionReconciliationCapture& capture) {
    if (!capture.audio_fingerprint) {
        return std::nullopt;
    }
    auto [engine, embedding_key] = ctx.seams.follow_ups->diarizer_engine();
    return reconciliation_run_key({
        .audio_fingerprint = capture.audio_fingerprint->digest(),
        .engine = engine,
        .embedding_key = std::move(embedding_key),
        .sensitivity = ctx.config().speaker_sensitivity,
        .silence_ms = ctx.config().silence_ms,
        .mode = ctx.config().mode,
    });
}

void checkpoint_live_speakers(LiveContext& ctx) {
    LiveSessionState& state = ctx.state;
    if (!state.live_session || state.live_session->id.empty() || !ctx.seams.speaker_data) {
        return;
    }
    const std::uint64_t now = ctx.clock().monotonic_ms();
    // With a last checkpoint at 60000 ms, a call at 89999 returns and one at 90000 goes on.
    if (const auto last = state.speakers_checkpointed_ms;
        last && now < *last + static_cast<std::uint64_t>(kSpeakerCheckpointEvery.count())) {
        return;
    }
    const ChannelKind channel = reconciliation_channel(ctx.config().mode);
    const auto bindings = live_transcript_bindings(state.live_sets);
    auto timeline = ctx.seams.speaker_data->speaker_timeline_snapshot(channel, bindings);
    if (!timeline) {
        return;
    }
    auto capture = ctx.seams.speaker_data->final_session_reconciliation_capture(channel, bindings);
    auto key = capture ? meeting_run_key(ctx, *capture) : std::nullopt;
    if (!key) {
        return;
    }
    // Set before the write is queued and whatever its outcome, so a failed write waits a full
    // interval too. The returns above leave the time alone, so the next call tries again at once.
    state.speakers_checkpointed_ms = now;
    // The job runs later and must not read the session state, so it owns its id, timeline and key.
    // Only the log is held by pointer and has to outlive it.
    std::string id = state.live_session->id;
    // The job logs its own failure; nothing here waits for it.
    (void)ctx.writes().submit(
        id, [id, timeline = std::move(*timeline), key = std::move(*key), sink = &ctx.log()]() mutable {
            auto saved = db::save_live_speaker_checkpoint(id, {std::move(timeline), std::move(key)});
            if (!saved) {
                log_to(*sink, LogLevel::Warn, kLiveLogTarget, "save live speaker checkpoint: {}", saved.error());
            }
            return saved.has_value();
        });
}

}  // namespace halvet
