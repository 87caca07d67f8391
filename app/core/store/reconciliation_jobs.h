// The ledger of final speaker reconciliations: one row per meeting and run in `final_session_reconciliations`.
//
//   auto job_id = db::schedule_final_session_reconciliation_on(conn, "42", input);   // inside the caller's write
//
// Thread rule: free functions, safe on any thread; "_on" functions use the caller's connection and transaction.
#pragma once

#include "app/core/store/sqlite.h"
#include "base/result.h"
#include "diarization/reconciliation.h"

#include <cstdint>
#include <string_view>

namespace halvet::db {

// Inserts the meeting's 'pending' job for the input's run and returns its row id. A row of the same meeting and run
// is left exactly as it is, whatever its status, and its id is returned.
Result<std::int64_t> schedule_final_session_reconciliation_on(Connection& conn, std::string_view session_id,
                                                              const ReconciliationInput& input);

}  // namespace halvet::db
