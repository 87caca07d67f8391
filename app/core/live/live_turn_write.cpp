/*
 * Turns one live turn into a database write in two stages. The first copies what the override
 * layer says at that moment into a plain value, so the second can run later without touching the
 * layer. The second records the attribution and replaces the turn's row between one begin and one
 * commit. The queued form uses the session id as its lane and ends in the same logging path as a
 * direct call.
 */
#include "app/core/live/live_turn_write.h"

#include "app/core/channel/channel_speaker_state.h"
#include "app/core/live/live_log_target.h"
#include "app/core/store/db.h"
#include "app/core/store/speaker_state.h"
#include "app/core/store/turns.h"
#include "diarization/override_layer.h"

#include <string_view>

namespace halvet {

LiveTurnWrite live_turn_write(std::string session_id, const Turn& turn, SegmentationMode segmentation,
                              const SpeakerOverrideLayer& layer) {
    const TranscriptTurnRef ref{transcript_segmentation(segmentation), turn.seq};
    LiveTurnWrite write{.session_id = std::move(session_id), .turn = turn, .segmentation = segmentation};
    if (auto shown = layer.display_for(ref)) {
        write.shown_speaker = std::move(shown->speaker_id);
    }
    // The version is copied only together with an attribution; without one it stays 0 and the
    // write does not read it.
    if (const AutomaticSpeakerAttribution* automatic = layer.automatic_for(ref)) {
        write.attribution = *automatic;
        write.overrides_version = layer.version();
    }
    return write;
}

Result<Ok> write_live_turn_on(db::Connection& conn, const LiveTurnWrite& write, std::int64_t now_secs) {
    auto txn = db::Transaction::begin(conn, db::TransactionMode::Immediate);
    if (!txn) {
        return errf("txn: {}", txn.error());
    }
    if (write.attribution) {
        // False: newer overrides are stored and stay.
        auto recorded =
            db::record_speaker_attribution_on(conn, write.session_id, *write.attribution, write.overrides_version);
        if (!recorded) {
            return std::unexpected(recorded.error());
        }
    }
    // Presence decides, not content: a shown speaker that is present wins over the turn's own even
    // when it is an empty string.
    const std::string& speaker = write.shown_speaker ? *write.shown_speaker : write.turn.speaker;
    if (auto done = db::replace_live_turn_on(conn, write.session_id, write.segmentation, write.turn, speaker, now_secs);
        !done) {
        return done;
    }
    if (auto committed = txn->commit(); !committed) {
        return errf("commit appended turn: {}", committed.error());
    }
    return Ok{};
}

Result<Ok> run_live_turn_write(const LiveTurnWrite& write, db::KeptConnection& conn, LogSink& log) {
    Result<Ok> done = conn.use([&](db::Connection& c) { return write_live_turn_on(c, write, db::now_secs()); });
    if (!done) {
        log_to(log, LogLevel::Warn, kLiveLogTarget, "append turn: {}", done.error());
    }
    return done;
}

Result<Ok> run_live_turn_write(const LiveTurnWrite& write, LogSink& log) {
    db::KeptConnection own;
    return run_live_turn_write(write, own, log);
}

rt::OneShotReceiver<Result<Ok>> submit_live_turn_write(db::SessionWriteQueue& queue, LiveTurnWrite write,
                                                       std::shared_ptr<db::KeptConnection> conn, LogSink& log) {
    // Copied out first because the capture moves `write`; read inside the call, the id could
    // already be gone, as argument order is unspecified. The task shares ownership of `conn` but
    // holds `log` only by reference.
    std::string lane = write.session_id;
    return queue.submit(lane, [write = std::move(write), conn = std::move(conn), &log] {
        return run_live_turn_write(write, *conn, log);
    });
}

}  // namespace halvet
