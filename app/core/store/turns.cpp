/*
 * Stores a meeting's transcript as turn rows, with a separate set per segmentation, and moves
 * turns from one speaker key to another. A seq has meaning only within its set, so statements that
 * select by seq also name the set. replace_turn_sets_on rewrites both sets and
 * replace_live_turn_on swaps one row; both write through the same insert helpers. The "_on"
 * functions leave the transaction to the caller, while the two reassign functions obtain their own
 * connection.
 */
#include "app/core/store/turns.h"

#include "app/core/store/db.h"

#include <limits>
#include <string>

namespace halvet::db {

// These strings are both written to the rows and used to filter them, so changing one would hide
// the rows already stored under it.
std::string_view segmentation_text(SegmentationMode mode) {
    return mode == SegmentationMode::Source ? "source" : "translation";
}

Result<std::vector<Turn>> load_turns_on(Connection& conn, std::string_view session_id, SegmentationMode set) {
    // The callback below reads columns by position, so a column added in the middle shifts the
    // indexes after it. seq settles the order of turns that start in the same second.
    auto stmt = conn.prepare(
        "SELECT seq, speaker_key, role, start_sec, tts_sec, dur_sec, source_text, target_text, chapter_id, f_key, "
        "f_decision, f_typed, lang_code FROM turns WHERE session_id = ?1 AND segmentation = ?2 "
        "ORDER BY start_sec, seq;");
    if (!stmt) {
        return errf("prepare load turns: {}", stmt.error());
    }
    if (auto bound = stmt->bind_all(sid_i64(session_id), segmentation_text(set)); !bound) {
        return errf("query turns: {}", bound.error());
    }
    std::vector<Turn> turns;
    auto rows = stmt->each([&] {
        Turn turn;
        turn.seq = static_cast<std::uint32_t>(stmt->column_int64(0));
        turn.speaker = stmt->column_text(1);
        // Any stored text other than "me" loads as Peer; insert_turn writes only "me" or "peer".
        turn.role = stmt->column_text(2) == "me" ? Role::Me : Role::Peer;
        turn.start_sec = static_cast<std::uint32_t>(stmt->column_int64(3));
        turn.tts_sec = static_cast<std::uint32_t>(stmt->column_int64(4));
        turn.dur_sec = static_cast<std::uint32_t>(stmt->column_int64(5));
        turn.source_text = stmt->column_text(6);
        turn.target_text = stmt->column_text(7);
        turn.chapter_id = stmt->column_optional_text(8);
        turn.key = stmt->column_int64(9) != 0;
        turn.decision = stmt->column_int64(10) != 0;
        turn.typed = stmt->column_int64(11) != 0;
        turn.lang_code = stmt->column_optional_text(12);
        turns.push_back(std::move(turn));
    });
    if (!rows) {
        return errf("turn row: {}", rows.error());
    }
    return turns;
}

Result<std::vector<windows::shared::RunTurn>> load_run_turns_on(Connection& conn, std::string_view session_id,
                                                                SegmentationMode set, std::int64_t first_sec,
                                                                std::int64_t last_sec) {
    // Only the three columns a run move reads: the texts are most of a row.
    auto stmt = conn.prepare(
        "SELECT seq, start_sec, speaker_key FROM turns WHERE session_id = ?1 AND segmentation = ?2 "
        "AND start_sec BETWEEN ?3 AND ?4 ORDER BY start_sec, seq;");
    if (!stmt) {
        return errf("prepare load run turns: {}", stmt.error());
    }
    // Both ends of the range are included and only the start counts. For 30 to 55, turns starting
    // at 30 and at 55 are returned, while one that starts at 29 and runs past 30 is not.
    if (auto bound = stmt->bind_all(sid_i64(session_id), segmentation_text(set), first_sec, last_sec); !bound) {
        return errf("query run turns: {}", bound.error());
    }
    std::vector<windows::shared::RunTurn> turns;
    auto rows = stmt->each([&] {
        turns.push_back({.seq = stmt->column_int64(0), .time = stmt->column_int64(1), .label = stmt->column_text(2)});
    });
    if (!rows) {
        return errf("run turn row: {}", rows.error());
    }
    return turns;
}

namespace {

// Kept apart from insert_turn so that one prepared statement can serve many rows. The 17
// placeholders must stay in the order of the arguments insert_turn passes, which differs from the
// column order in load_turns_on.
Result<Statement> prepare_turn_insert(Connection& conn) {
    return conn.prepare(
        "INSERT INTO turns (session_id, seq, speaker_key, role, start_sec, tts_sec, dur_sec, source_text, "
        "target_text, segmentation, lang_code, chapter_id, f_key, f_decision, f_typed, created_at, updated_at) "
        "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17);");
}

// The key is a separate argument because the callers differ: replace_turn_sets_on passes the
// turn's own speaker, while replace_live_turn_on passes a key given by its caller. The timestamp
// is bound twice, as created_at and updated_at.
Result<Ok> insert_turn(Statement& insert, std::int64_t row_id, SegmentationMode set, const Turn& turn,
                       std::string_view speaker_key, std::int64_t timestamp) {
    return insert.run_with(row_id, turn.seq, speaker_key, turn.role == Role::Me ? "me" : "peer", turn.start_sec,
                           turn.tts_sec, turn.dur_sec, turn.source_text, turn.target_text, segmentation_text(set),
                           turn.lang_code, turn.chapter_id, turn.key ? 1 : 0, turn.decision ? 1 : 0, turn.typed ? 1 : 0,
                           timestamp, timestamp);
}

}  // namespace

Result<Ok> replace_turn_sets_on(Connection& conn, std::string_view session_id, const std::array<TurnSet, 2>& sets,
                                std::int64_t timestamp) {
    auto row_id = insertable_sid(session_id);
    if (!row_id) {
        return errf("replace turns: {}", row_id.error());
    }
    // Names only the meeting, so both sets are cleared and a set passed in empty ends up without
    // rows. A failed insert later leaves the transcript incomplete unless the caller rolls back.
    // Since rows are new, their created_at starts again at timestamp.
    if (auto done = execute(conn, "DELETE FROM turns WHERE session_id = ?1;", *row_id); !done) {
        return errf("clear turns: {}", done.error());
    }
    auto insert = prepare_turn_insert(conn);
    if (!insert) {
        return errf("prepare turn insert: {}", insert.error());
    }
    // The mode of each pair decides the segmentation its turns are stored under; a Turn doesn't
    // carry one.
    for (const auto& [set, turns] : sets) {
        for (const Turn& turn : turns) {
            if (auto done = insert_turn(*insert, *row_id, set, turn, turn.speaker, timestamp); !done) {
                return errf("insert turn {}: {}", turn.seq, done.error());
            }
        }
    }
    return Ok{};
}

Result<Ok> replace_live_turn_on(Connection& conn, std::string_view session_id, SegmentationMode set, const Turn& turn,
                                std::string_view speaker_key, std::int64_t timestamp) {
    // A text that is no row id would file the turn under a meeting that does not exist.
    auto row_id = insertable_sid(session_id);
    if (!row_id) {
        return errf("clear turn: {}", row_id.error());
    }
    // Deleting first lets one call serve both cases: a new seq matches nothing and is simply
    // added, a known one is replaced. The turn with the same seq in the other set stays.
    if (auto done = execute(conn, "DELETE FROM turns WHERE session_id = ?1 AND segmentation = ?2 AND seq = ?3;",
                            *row_id, segmentation_text(set), turn.seq);
        !done) {
        return errf("clear turn: {}", done.error());
    }
    auto insert = prepare_turn_insert(conn);
    if (!insert) {
        return errf("append turn {}: {}", turn.seq, insert.error());
    }
    if (auto done = insert_turn(*insert, *row_id, set, turn, speaker_key, timestamp); !done) {
        return errf("append turn {}: {}", turn.seq, done.error());
    }
    return Ok{};
}

Result<Ok> update_turn_key_flags_on(Connection& conn, std::string_view session_id,
                                    const std::vector<TurnKeyFlag>& flags) {
    auto update = conn.prepare(
        "UPDATE turns SET f_key = ?1, updated_at = ?2 WHERE session_id = ?3 AND segmentation = ?4 AND seq = ?5;");
    if (!update) {
        return errf("prepare turn key update: {}", update.error());
    }
    // Read once, so all rows of the batch share one updated_at.
    const std::int64_t now = now_secs();
    const std::int64_t row_id = sid_i64(session_id);
    for (const auto& flag : flags) {
        // Stops at the first failure; flags written before it stay in the transaction for the
        // caller to roll back.
        if (auto done = update->run_with(flag.key ? 1 : 0, now, row_id, segmentation_text(flag.set), flag.seq); !done) {
            return errf("update turn key {}: {}", flag.seq, done.error());
        }
    }
    return Ok{};
}

Result<Ok> reassign_turns(std::string_view session_id, std::string_view old_key, std::string_view new_key) {
    auto conn = open();
    if (!conn) {
        return err(std::move(conn.error()));
    }
    // No segmentation is named, so the key changes in both sets, and the bounds admit every start
    // from 0 up. A single statement takes effect as a whole in SQLite, so no explicit transaction
    // is opened.
    auto done = execute(*conn,
                        "UPDATE turns SET speaker_key = ?1, updated_at = ?2 WHERE session_id = ?3 AND "
                        "speaker_key = ?4 AND start_sec >= ?5 AND start_sec <= ?6",
                        new_key, now_secs(), sid_i64(session_id), old_key, std::int64_t{0},
                        std::numeric_limits<std::int64_t>::max());
    if (!done) {
        return errf("reassign turns: {}", done.error());
    }
    return Ok{};
}

Result<Ok> reassign_turns_split(std::string_view session_id, std::string_view old_key, std::string_view new_key,
                                SegmentationMode set, const std::vector<std::uint32_t>& seqs, std::int64_t start_low,
                                std::int64_t start_high) {
    // The two sets cut the same speech differently, so seqs picked in one say nothing about the
    // other. The chosen set is matched by seq and the other by start time. With Translation, {4,
    // 5}, 30 and 55, translation turns 4 and 5 move, and so do source turns starting from 30 to
    // 55, if they carry old_key.
    auto write = Write::begin();
    if (!write) {
        return err(std::move(write.error()));
    }
    Connection& conn = write->conn();
    std::int64_t now = now_secs();
    std::int64_t row_id = sid_i64(session_id);
    // With no seqs the chosen set is left as it is, and only the time-range update runs.
    if (!seqs.empty()) {
        std::string placeholders;
        // Builds one placeholder per seq, "?,?,?" for three, so the values are bound and not
        // written into the SQL. A list beyond SQLite's parameter limit fails in prepare.
        for (std::size_t i = 0; i < seqs.size(); ++i) {
            placeholders += i == 0 ? "?" : ",?";
        }
        auto stmt = conn.prepare(
            "UPDATE turns SET speaker_key = ?, updated_at = ? WHERE session_id = ? AND segmentation = ? AND "
            "speaker_key = ? AND seq IN (" +
            placeholders + ")");
        if (!stmt) {
            return errf("reassign turns split (primary): {}", stmt.error());
        }
        auto bound = stmt->bind_all(new_key, now, row_id, segmentation_text(set), old_key);
        // Parameters 1 to 5 are taken by the fixed values, so seqs[0] goes to 6 and seqs[1] to 7.
        // The loop ends at the first failed bind and keeps its error in bound.
        for (std::size_t i = 0; bound && i < seqs.size(); ++i) {
            bound = stmt->bind(static_cast<int>(6 + i), seqs[i]);
        }
        // Runs the update only if every bind succeeded; otherwise the bind error takes the same
        // exit.
        if (auto done = bound ? stmt->run() : bound; !done) {
            return errf("reassign turns split (primary): {}", done.error());
        }
    }
    // The old_key condition leaves turns of other speakers within the time range untouched. It
    // reuses now, so both halves of the move carry the same updated_at.
    auto done = execute(conn,
                        "UPDATE turns SET speaker_key = ?1, updated_at = ?2 WHERE session_id = ?3 AND "
                        "segmentation <> ?4 AND speaker_key = ?5 AND start_sec >= ?6 AND start_sec <= ?7",
                        new_key, now, row_id, segmentation_text(set), old_key, start_low, start_high);
    if (!done) {
        return errf("reassign turns split (other): {}", done.error());
    }
    if (auto committed = write->commit(); !committed) {
        return errf("commit reassign turns split: {}", committed.error());
    }
    return Ok{};
}

}  // namespace halvet::db
