/*
 * Keeps the waveform in the meeting's recordings row as JSON text. Loading reports database
 * failures as errors but answers with an empty list when there is nothing usable, so a caller can
 * draw without a waveform.
 */
#include "app/core/store/peaks.h"

#include "app/core/store/db.h"
#include "base/json/json.h"

namespace halvet::db {

Result<std::vector<float>> load_peaks(std::string_view session_id) {
    auto conn = open();
    if (!conn) {
        return err(std::move(conn.error()));
    }
    return load_peaks_on(*conn, session_id);
}

Result<std::vector<float>> load_peaks_on(Connection& conn, std::string_view session_id) {
    auto stmt = conn.prepare("SELECT peaks FROM recordings WHERE session_id = ?1;");
    if (!stmt) {
        return errf("load peaks: {}", stmt.error());
    }
    if (auto bound = stmt->bind_all(sid_i64(session_id)); !bound) {
        return errf("load peaks: {}", bound.error());
    }
    auto row = stmt->step();
    if (!row) {
        return errf("load peaks: {}", row.error());
    }
    if (!*row) {
        return std::vector<float>();
    }
    auto peaks = json::read<std::vector<float>>(stmt->column_text(0));
    // Unlike the SQL failures above, a decode failure is dropped here: the caller cannot tell
    // unreadable text from a missing row.
    return peaks ? std::move(*peaks) : std::vector<float>();
}

Result<Ok> save_peaks(std::string_view session_id, const std::vector<float>& peaks) {
    auto row_id = insertable_sid(session_id);
    if (!row_id) {
        return errf("save peaks: {}", row_id.error());
    }
    auto conn = open();
    if (!conn) {
        return err(std::move(conn.error()));
    }
    std::int64_t now = now_secs();
    // On conflict only the peaks and updated_at change, so the other columns of an existing
    // recordings row survive; created_at counts only for a first insert.
    auto done = execute(*conn,
                        "INSERT INTO recordings (session_id, peaks, created_at, updated_at) VALUES (?1, ?2, ?3, ?4)\n"
                        "         ON CONFLICT(session_id) DO UPDATE SET peaks = excluded.peaks, updated_at = "
                        "excluded.updated_at;",
                        *row_id, json::write_compact(peaks), now, now);
    if (!done) {
        return errf("save peaks: {}", done.error());
    }
    return Ok{};
}

}  // namespace halvet::db
