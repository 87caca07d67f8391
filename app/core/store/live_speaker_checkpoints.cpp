/*
 * Holds at most one row per meeting, with the timeline as checked text and the run key as compact
 * JSON. Saving validates first and then writes on a connection of its own, while loading and
 * dropping run on the caller's connection and so can join its transaction. Loading decodes both
 * columns and succeeds only when both can be read.
 */
#include "app/core/store/live_speaker_checkpoints.h"

#include "app/core/store/db.h"
#include "app/core/store/speaker_state.h"
#include "base/json/json.h"
#include "diarization/timeline_codec.h"

#include <string>
#include <utility>

namespace halvet::db {

Result<Ok> save_live_speaker_checkpoint(std::string_view session_id, const LiveSpeakerCheckpoint& checkpoint) {
    auto row_id = insertable_sid(session_id);
    if (!row_id) {
        return errf("save live speaker checkpoint: {}", row_id.error());
    }
    // Checked before the database is opened, so a refused timeline leaves the checkpoint already
    // stored as it was.
    auto timeline = CheckedSpeakerTimeline::check(checkpoint.timeline);
    if (!timeline) {
        return err(std::move(timeline.error()));
    }
    auto conn = open();
    if (!conn) {
        return err(std::move(conn.error()));
    }
    // One upsert replaces timeline and run key together, so a stored key is never paired with the
    // timeline of another save.
    auto stored = execute(*conn,
                          "INSERT INTO live_speaker_checkpoints (session_id, timeline, run_key, updated_at) VALUES "
                          "(?1, ?2, ?3, ?4) ON CONFLICT(session_id) DO UPDATE SET timeline = excluded.timeline, "
                          "run_key = excluded.run_key, updated_at = excluded.updated_at;",
                          *row_id, timeline->text(), json::write_compact(checkpoint.key), now_secs());
    if (!stored) {
        return errf("save live speaker checkpoint {}: {}", session_id, stored.error());
    }
    return Ok{};
}

Result<std::optional<LiveSpeakerCheckpoint>> load_live_speaker_checkpoint_on(Connection& conn,
                                                                             std::string_view session_id) {
    auto stmt = conn.prepare("SELECT timeline, run_key FROM live_speaker_checkpoints WHERE session_id = ?1;");
    if (!stmt) {
        return errf("load live speaker checkpoint: {}", stmt.error());
    }
    if (auto bound = stmt->bind_all(sid_i64(session_id)); !bound) {
        return errf("load live speaker checkpoint: {}", bound.error());
    }
    auto row = stmt->step();
    if (!row) {
        return errf("load live speaker checkpoint: {}", row.error());
    }
    // The outer result tells whether the query ran, the inner flag whether it found a row: no row
    // is a normal answer, not an error.
    if (!*row) {
        return std::optional<LiveSpeakerCheckpoint>();
    }
    // Text that does not decode is an error rather than an empty result, so the caller can tell a
    // damaged checkpoint from none.
    auto timeline = timeline_codec::deserialize_snapshot(stmt->column_text(0));
    if (!timeline) {
        return errf("decode live speaker checkpoint {} timeline: {}", session_id, timeline.error());
    }
    auto key = json::read<ReconciliationRunKey>(stmt->column_text(1));
    if (!key) {
        return errf("decode live speaker checkpoint {} run key: {}", session_id, key.error());
    }
    return std::optional<LiveSpeakerCheckpoint>(LiveSpeakerCheckpoint{std::move(*timeline), std::move(*key)});
}

Result<Ok> drop_live_speaker_checkpoint_on(Connection& conn, std::string_view session_id) {
    // A meeting without a checkpoint deletes no row and still succeeds, so callers need not look
    // first.
    if (auto done = execute(conn, "DELETE FROM live_speaker_checkpoints WHERE session_id = ?1;", sid_i64(session_id));
        !done) {
        return errf("drop live speaker checkpoint {}: {}", session_id, done.error());
    }
    return Ok{};
}

}  // namespace halvet::db
