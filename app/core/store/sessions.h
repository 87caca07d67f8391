// Meeting rows as whole records: loading one, saving an edited one, and loading the meeting list (newest first),
// which repairs missing tag links and empty search texts once.
//
//   auto record = db::load_session("42");        // nothing when there is no such row
//   db::save_session(*record);                    // title, date, data, updated_at; then the search text
//   db::save_session_keeping_products(snapshot);  // a live meeting's record; the stored products stay
//   auto list = db::load_sessions();              // unreadable rows are skipped (and kept)
//
// The list leaves every record's search_text empty: the texts are large and only search needs them
// (db::get_search_text reads one).
//
// Thread rule: free functions, safe on any thread; each call opens its own connection, the `_on` forms use the
// caller's (one read transaction for several loads).
#pragma once

#include "app/core/store/persisted_session.h"
#include "app/core/store/sqlite.h"
#include "base/result.h"

#include <optional>
#include <string_view>
#include <vector>

namespace halvet::db {

Result<std::optional<PersistedSession>> load_session(std::string_view session_id);
Result<std::optional<PersistedSession>> load_session_on(Connection& conn, std::string_view session_id);
Result<Ok> save_session(const PersistedSession& record);
// A new meeting's row with the record as its data and `now` (Unix seconds) as both times; the new row id. The id
// inside the record is not read: the row's id is the meeting's. Errors: the open's text, "create session: {}".
Result<std::int64_t> insert_session(const PersistedSession& record, std::int64_t now);
// The same inside the caller's transaction; false when no row matched and nothing was written.
Result<bool> save_session_on(Connection& conn, const PersistedSession& record);
// Saves a live meeting's record in one write transaction, taking the products from its stored row: while the
// meeting runs, that row is the only place they live. Without a row nothing is written.
Result<Ok> save_session_keeping_products(PersistedSession record);
Result<std::vector<PersistedSession>> load_sessions();

}  // namespace halvet::db
