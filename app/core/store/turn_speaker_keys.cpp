/*
 * Reads the distinct speaker keys of a meeting's turn rows into a sorted set, which is empty when
 * the meeting has no turns.
 */
#include "app/core/store/turn_speaker_keys.h"

#include "app/core/store/db.h"

namespace halvet::db {

Result<std::set<std::string, std::less<>>> load_turn_speaker_keys_on(Connection& conn, std::string_view session_id) {
    // There is no segmentation filter, so a key used in just one of the two sets still counts.
    auto stmt = conn.prepare("SELECT DISTINCT speaker_key FROM turns WHERE session_id = ?1;");
    if (!stmt) {
        return errf("prepare load turn speaker keys: {}", stmt.error());
    }
    if (auto bound = stmt->bind_all(sid_i64(session_id)); !bound) {
        return errf("query turn speaker keys: {}", bound.error());
    }
    std::set<std::string, std::less<>> keys;
    if (auto rows = stmt->each([&] { keys.insert(stmt->column_text(0)); }); !rows) {
        return errf("turn speaker key row: {}", rows.error());
    }
    return keys;
}

}  // namespace halvet::db
