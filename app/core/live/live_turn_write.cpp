#include "app/core/live/live_turn_write.h"

#include "app/core/channel/speaker_state.h"
#include "app/core/live/log_target.h"
#include "app/core/store/db.h"
#include "app/core/store/speaker_state.h"
#include "app/core/store/turns.h"
#include "diarization/override_layer.h"

#include <string_view>

namespace halvet {

namespace {

// The speaker the stored overrides show for the turn, else the turn's own.
Result<std::string> speaker_key_for(db::Connection& conn, const LiveTurnWrite& write) {
    auto snapshot = db::load_speaker_overrides_on(conn, write.session_id);
    if (!snapshot) {
        return std::unexpected(snapshot.error());
    }
    if (!*snapshot) {
        return write.turn.speaker;
    }
    auto layer = SpeakerOverrideLayer::from_snapshot(std::move(**snapshot));
    if (!layer) {
        return errf("validate speaker overrides: {}", to_string(layer.error()));
    }
    const TranscriptTurnRef ref{transcript_segmentation(write.segmentation), write.turn.seq};
    if (auto shown = layer->display_for(ref)) {
        return std::move(shown->speaker_id);
    }
    return write.turn.speaker;
}

}  // namespace

Result<Ok> write_live_turn_on(db::Connection& conn, const LiveTurnWrite& write, std::int64_t now_secs) {
    auto txn = db::Transaction::begin(conn, db::TransactionMode::Immediate);
    if (!txn) {
        return errf("txn: {}", txn.error());
    }
    auto speaker = speaker_key_for(conn, write);
    if (!speaker) {
        return std::unexpected(speaker.error());
    }
    if (auto done =
            db::replace_live_turn_on(conn, write.session_id, write.segmentation, write.turn, *speaker, now_secs);
        !done) {
        return done;
    }
    if (auto committed = txn->commit(); !committed) {
        return errf("commit appended turn: {}", committed.error());
    }
    return Ok{};
}

Result<Ok> run_live_turn_write(const LiveTurnWrite& write, LogSink& log) {
    auto conn = db::open();
    Result<Ok> done =
        conn ? write_live_turn_on(*conn, write, db::now_secs()) : Result<Ok>(std::unexpected(conn.error()));
    if (!done) {
        log_to(log, LogLevel::Warn, kLiveLogTarget, "append turn: {}", done.error());
    }
    return done;
}

rt::OneShotReceiver<Result<Ok>> submit_live_turn_write(db::SessionWriteQueue& queue, LiveTurnWrite write,
                                                       LogSink& log) {
    std::string lane = write.session_id;
    return queue.submit(lane, [write = std::move(write), &log] { return run_live_turn_write(write, log); });
}

}  // namespace halvet
