#include "app/core/store/final_save.h"

#include "app/core/store/db.h"
#include "app/core/store/live_speaker_checkpoints.h"
#include "app/core/store/reconciliation_jobs.h"
#include "app/core/store/search.h"
#include "app/core/store/speaker_state.h"
#include "app/core/store/tags.h"

#include <optional>
#include <string>

namespace halvet::db {

namespace {

// Steps 6 and 7: the meeting row, inserted under the record's own id only when the caller allows it, and the tag
// links moved to the record's names (the links are what loads read the tags from).
Result<Ok> write_session_row_on(Connection& conn, std::int64_t row_id, const PersistedSession& record,
                                const std::string& json, std::int64_t now, MissingSession missing) {
    auto updated = execute(
        conn, "UPDATE sessions SET title = ?1, date = ?2, data = ?3, search_text = ?4, updated_at = ?5 WHERE id = ?6;",
        record.title, record.date, json, record.search_text, now, row_id);
    if (!updated) {
        return errf("update session row: {}", updated.error());
    }
    if (conn.changes() == 0) {
        if (missing == MissingSession::Refuse) {
            return errf("update session row: meeting {} no longer exists", record.id);
        }
        auto inserted = execute(conn,
                                "INSERT INTO sessions (id, title, date, data, search_text, created_at, updated_at) "
                                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7);",
                                row_id, record.title, record.date, json, record.search_text, record.created_at, now);
        if (!inserted) {
            return errf("insert session row: {}", inserted.error());
        }
    }
    if (auto synced = sync_tag_links_on(conn, row_id, record.tags, now); !synced) {
        return errf("sync session tag links: {}", synced.error());
    }
    return Ok{};
}

// Step 8: the overrides that hold once this save is committed.
Result<std::optional<SpeakerOverrideSnapshot>> current_overrides_on(Connection& conn, std::string_view session_id,
                                                                    const SpeakerOverrideSnapshot* given) {
    if (given) {
        auto written = save_speaker_overrides_on(conn, session_id, *given);
        if (!written) {
            return err(std::move(written.error()));
        }
        if (*written) {
            return std::optional<SpeakerOverrideSnapshot>(*given);
        }
    }
    return load_speaker_overrides_on(conn, session_id);
}

Result<Ok> recount_speakers_on(Connection& conn, std::int64_t row_id, std::string_view session_id,
                               const SpeakerRecount& recount, std::int64_t now) {
    for (const std::string& key : recount.merged_keys) {
        if (auto gone = execute(conn, "DELETE FROM speakers WHERE session_id = ?1 AND label = ?2;", row_id, key);
            !gone) {
            return errf("recount speakers: {}", gone.error());
        }
    }
    auto counted = execute(conn,
                           "UPDATE speakers SET turns = (SELECT COUNT(*) FROM turns WHERE turns.session_id = ?1 AND "
                           "turns.segmentation = ?2 AND turns.speaker_key = speakers.label), updated_at = ?3 "
                           "WHERE session_id = ?1;",
                           row_id, segmentation_text(recount.counted), now);
    if (!counted) {
        return errf("recount speakers: {}", counted.error());
    }
    auto shared = execute(conn,
                          "UPDATE speakers SET talk_pct = CAST(turns AS REAL) / MAX(1, (SELECT COUNT(*) FROM turns "
                          "WHERE session_id = ?1 AND segmentation = ?2)) WHERE session_id = ?1;",
                          row_id, segmentation_text(recount.counted));
    if (!shared) {
        return errf("recount speakers: {}", shared.error());
    }
    if (auto rebuilt = refresh_search_text_on(conn, session_id); !rebuilt) {
        return err(std::move(rebuilt.error()));
    }
    return Ok{};
}

}  // namespace

Result<Ok> save_session_full_with_speaker_data_and_reconciliation(
    const PersistedSession& record, const std::array<TurnSet, 2>& sets, const SpeakerTimelineSnapshot* timeline,
    const SpeakerOverrideSnapshot* overrides, const CannotLinkSnapshot* cannot_links, const ReconciliationInput* input,
    MissingSession missing, const SpeakerRecount* recount) {
    // Every statement below may insert under this id: a non-canonical one would land under row 0 or another id.
    auto row_id = insertable_sid(record.id);
    if (!row_id) {
        return err(std::move(row_id.error()));
    }
    const std::string json = json::write_compact(record);
    const std::int64_t now = now_secs();
    auto conn = open();
    if (!conn) {
        return err(std::move(conn.error()));
    }
    // The first statement writes, so a deferred begin would take the same lock; immediate, as every store writer.
    auto txn = begin_immediate(*conn);
    if (!txn) {
        return err(std::move(txn.error()));
    }
    if (auto written = write_session_row_on(*conn, *row_id, record, json, now, missing); !written) {
        return written;
    }
    auto current = current_overrides_on(*conn, record.id, overrides);
    if (!current) {
        return err(std::move(current.error()));
    }
    if (auto replaced = replace_turn_sets_on(*conn, record.id, sets, now); !replaced) {
        return replaced;
    }
    if (timeline) {
        if (auto saved = save_speaker_timeline_on(*conn, record.id, *timeline); !saved) {
            return saved;
        }
    }
    if (cannot_links) {
        if (auto saved = save_speaker_cannot_links_on(*conn, record.id, *cannot_links); !saved) {
            return saved;
        }
    }
    if (input) {
        if (auto scheduled = schedule_final_session_reconciliation_on(*conn, record.id, *input); !scheduled) {
            return err(std::move(scheduled.error()));
        }
    }
    // The end of a live meeting: what it kept for a crash recovery is superseded by this save.
    if (missing == MissingSession::Insert) {
        if (auto dropped = drop_live_speaker_checkpoint_on(*conn, record.id); !dropped) {
            return dropped;
        }
    }
    // The turn rows were just inserted with the live speaker keys: every attributed turn takes its shown speaker.
    if (*current) {
        if (auto done = materialize_speaker_override_display_diff_on(*conn, *row_id, **current, std::nullopt); !done) {
            return done;
        }
    }
    if (recount) {
        if (auto done = recount_speakers_on(*conn, *row_id, record.id, *recount, now); !done) {
            return done;
        }
    }
    if (auto committed = txn->commit(); !committed) {
        return errf("commit session: {}", committed.error());
    }
    return Ok{};
}

}  // namespace halvet::db
