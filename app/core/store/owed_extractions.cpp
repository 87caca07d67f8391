/*
 * Keeps one mark per meeting, made of the time of the first debt and a generation counter that
 * serves as a ticket. Marking raises the counter, an extraction reads it when it starts, and
 * settling deletes the mark only if the counter is still the same. The whole exchange rests on
 * single SQL statements, so no transaction has to span an extraction.
 */
#include "app/core/store/owed_extractions.h"

#include "app/core/store/db.h"

namespace halvet::db {

Result<Ok> owe_extraction(std::string_view session_id) {
    auto row_id = insertable_sid(session_id);
    if (!row_id) {
        return errf("owe extraction: {}", row_id.error());
    }
    auto conn = open();
    if (!conn) {
        return err(std::move(conn.error()));
    }
    // A mark already there keeps its time (the oldest debt is paid first) and takes a new generation.
    auto done = execute(*conn,
                        "INSERT INTO owed_extractions (session_id, created_at, generation) VALUES (?1, ?2, 1) "
                        "ON CONFLICT(session_id) DO UPDATE SET generation = generation + 1;",
                        *row_id, now_secs());
    if (!done) {
        return errf("owe extraction {}: {}", session_id, done.error());
    }
    return Ok{};
}

Result<std::optional<std::int64_t>> owed_extraction(std::string_view session_id) {
    auto conn = open();
    if (!conn) {
        return err(std::move(conn.error()));
    }
    auto stmt = conn->prepare("SELECT generation FROM owed_extractions WHERE session_id = ?1;");
    if (!stmt) {
        return errf("load owed extraction {}: {}", session_id, stmt.error());
    }
    if (auto bound = stmt->bind_all(sid_i64(session_id)); !bound) {
        return errf("load owed extraction {}: {}", session_id, bound.error());
    }
    auto row = stmt->step();
    if (!row) {
        return errf("load owed extraction {}: {}", session_id, row.error());
    }
    // The caller has to keep this number and hand it back when settling; reading it again at the
    // end would pick up a newer mark's generation.
    return *row ? std::optional<std::int64_t>(stmt->column_int64(0)) : std::nullopt;
}

Result<Ok> settle_extraction_on(Connection& conn, std::string_view session_id, std::int64_t generation) {
    // The generation in the condition protects a newer debt. If an extraction started at
    // generation 1 and a resume raised the mark to 2, settling 1 matches no row and the mark stays
    // until 2 is settled. Both cases return success, so the result does not tell whether a mark
    // was removed.
    auto done = execute(conn, "DELETE FROM owed_extractions WHERE session_id = ?1 AND generation = ?2;",
                        sid_i64(session_id), generation);
    if (!done) {
        return errf("settle extraction {}: {}", session_id, done.error());
    }
    return Ok{};
}

Result<Ok> settle_extraction(std::string_view session_id, std::int64_t generation) {
    auto conn = open();
    if (!conn) {
        return err(std::move(conn.error()));
    }
    return settle_extraction_on(*conn, session_id, generation);
}

Result<std::vector<std::string>> load_owed_extractions() {
    auto conn = open();
    if (!conn) {
        return err(std::move(conn.error()));
    }
    // The join drops marks whose meeting row is gone but does not delete them. The id breaks ties
    // between equal times, which keeps the order stable.
    auto stmt = conn->prepare(
        "SELECT o.session_id FROM owed_extractions o JOIN sessions s ON s.id = o.session_id "
        "ORDER BY o.created_at, o.session_id;");
    if (!stmt) {
        return errf("load owed extractions: {}", stmt.error());
    }
    std::vector<std::string> ids;
    if (auto read = stmt->each([&] { ids.push_back(std::to_string(stmt->column_int64(0))); }); !read) {
        return errf("load owed extractions: {}", read.error());
    }
    return ids;
}

}  // namespace halvet::db
