#include "app/core/store/reconciliation_jobs.h"

#include "app/core/store/db.h"

#include <string>

namespace halvet::db {

Result<std::int64_t> schedule_final_session_reconciliation_on(Connection& conn, std::string_view session_id,
                                                              const ReconciliationInput& input) {
    const std::string run_id = input.run_key.run_id();
    auto row_id = insertable_sid(session_id);
    if (!row_id) {
        return errf("schedule final reconciliation {}: {}", run_id, row_id.error());
    }
    const std::string json = reconciliation::write_input(input);
    const std::int64_t now = now_secs();
    auto inserted = execute(conn,
                            "INSERT INTO final_session_reconciliations (session_id, run_id, status, attempts, input, "
                            "candidate_ready, result, lease_token, last_error, created_at, updated_at) VALUES (?1, "
                            "?2, 'pending', 0, ?3, 0, NULL, NULL, NULL, ?4, ?4) ON CONFLICT(session_id, run_id) DO "
                            "NOTHING;",
                            *row_id, run_id, json, now);
    if (!inserted) {
        return errf("schedule final reconciliation {}: {}", run_id, inserted.error());
    }
    auto stmt = conn.prepare("SELECT id FROM final_session_reconciliations WHERE session_id = ?1 AND run_id = ?2;");
    if (!stmt) {
        return errf("load scheduled final reconciliation id: {}", stmt.error());
    }
    if (auto bound = stmt->bind_all(*row_id, run_id); !bound) {
        return errf("load scheduled final reconciliation id: {}", bound.error());
    }
    auto row = stmt->step();
    if (!row) {
        return errf("load scheduled final reconciliation id: {}", row.error());
    }
    if (!*row) {
        return err("load scheduled final reconciliation id: no row");
    }
    return stmt->column_int64(0);
}

}  // namespace halvet::db
