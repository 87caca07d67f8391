// Meeting rows as whole records: loading one, saving an edited one, and loading the meeting list (newest first),
// which repairs missing tag links and empty search texts once.
//
//   auto record = db::load_session("42");        // nothing when there is no such row
//   db::save_session(*record);                    // title, date, data, updated_at; then the search text
//   db::save_session_keeping_products(snapshot);  // a live meeting's record; the stored products stay
//   db::edit_session("42", [](PersistedSession& r) { r.pinned = true; });  // one change to the record as stored
//   db::edit_session_or_warn(db::edit_session, "42", pin, log, "list", "pin 42");  // the same, a failure logged
//   auto list = db::load_session_list();          // the list's fields; unreadable rows are skipped (and kept)
//   auto all = db::load_sessions();               // the same meetings as whole records
//
// Both leave the search texts on disk: they are large and only search needs them (db::get_search_text reads one).
// The list entries decode a record's list fields only and check the rest, so they cost a fraction of whole records;
// a caller that needs one meeting's whole record loads it when that meeting opens.
//
// Thread rule: free functions, safe on any thread; each call opens its own connection, the `_on` forms use the
// caller's (one read transaction for several loads).
#pragma once

#include "app/core/store/persisted_session.h"
#include "app/core/store/sqlite.h"
#include "base/log_sink.h"
#include "base/result.h"

#include <functional>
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
using SessionEdit = std::function<void(PersistedSession&)>;

// Reads the stored record, applies `edit` and saves it, in one write transaction, so an edit of one field cannot undo
// what another writer stored since the caller's copy was read. False when there is no row (nothing is written).
Result<bool> edit_session(std::string_view session_id, const SessionEdit& edit);
// How a controller reaches edit_session; tests put a failing one in.
using SessionEditor = std::function<Result<bool>(std::string_view session_id, const SessionEdit& edit)>;
// The body of a job in the meeting's write order, which nobody waits for: `edit` saved through `editor`, and a
// failed save logged as a warning "{what}: {error}" under `target`.
void edit_session_or_warn(const SessionEditor& editor, std::string_view session_id, const SessionEdit& edit,
                          LogSink& log, std::string_view target, std::string_view what);
// Every meeting whose record decodes, newest first (created_at, then id), with the row id as `id` and the tag links'
// names as `tags`. Both repair tag links and empty search texts as they go.
Result<std::vector<PersistedSession>> load_sessions();
Result<std::vector<ListedSession>> load_session_list();

}  // namespace halvet::db
