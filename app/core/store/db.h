// The meeting database "halvet.db": opening (schema, additive upgrades, data migrations), meeting ids and times.
// Every operation opens its own connection; functions whose names end in "_on" take the caller's connection and
// run inside the caller's transaction.
//
//   db::configure(data_file::complete({}));       // once, by the composition root (tests: a temporary folder)
//   auto conn = db::open();                       // "halvet.db" in the context's data folder, or db::open_at(path)
//   std::int64_t row = db::sid_i64("42");         // 0 for text that is not a decimal 64-bit integer
//   auto id = db::insertable_sid("007");          // error: writers that insert refuse non-canonical ids
//   auto write = db::Write::begin("42", "save speakers");   // id checked, opened, BEGIN IMMEDIATE
//   execute(write->conn(), "...", write->row_id());  write->commit();
//
// Thread rule: free functions, safe on any thread; each connection stays on the thread that opened it.
#pragma once

#include "app/core/store/sqlite.h"
#include "app/core/support/data_file.h"
#include "base/log_sink.h"
#include "base/result.h"

#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace halvet::db {

inline constexpr std::string_view kDatabaseFileName = "halvet.db";
inline constexpr int kBusyTimeoutMs = 5000;

// The target of the store's warnings; they have always reached the log under this name.
inline constexpr std::string_view kLogTarget = "spdlog";

// SQLite's largest integer: the bound of every generation and version the store keeps.
inline constexpr std::int64_t kMaxBigint = std::numeric_limits<std::int64_t>::max();

// Where the store finds the application data folder (app_paths::app_data_dir of the environment), the time it
// stamps rows with, and the log its warnings go to. Until configured: the process environment, the system clock
// and the process-wide log. Thread-safe.
using Context = data_file::Context;
void configure(Context context);

// Opens "halvet.db" in the application data folder.
Result<Connection> open();
// Opens (creating folders, file and schema as needed) and upgrades the database at `path`. The schema, the backfill
// and the upgrades run once per file and process, again when the file or its schema changed since; the pragmas and
// the retryable mark of kept candidates on every open.
Result<Connection> open_at(const std::filesystem::path& path);

// Decimal text with an optional sign to the row id; anything else (blanks included) gives 0.
std::int64_t sid_i64(std::string_view text);
// The row id of a meeting id that a writer may insert rows under: the canonical decimal text of a non-zero id
// ("42", "-1"). "", "0", "007", "+4" and "abc" are refused instead of landing under row 0 or another id.
Result<std::int64_t> insertable_sid(std::string_view text);

// Whole Unix seconds of the context's clock, 0 before 1970.
std::int64_t now_secs();

// A warning of the store ("skip unreadable session row: {}") into the context's log.
void warn(std::string_view line);

// BEGIN IMMEDIATE on `conn`, failing as "txn: {}": every read-then-write starts so.
Result<Transaction> begin_immediate(Connection& conn);

// What every store write starts with: a connection of its own with BEGIN IMMEDIATE taken; rolled back when dropped
// uncommitted. Not thread-safe: one thread, like the connection.
class Write {
public:
    // Opens the database and begins.
    static Result<Write> begin();
    // The same for a write under the meeting `session_id`, which must be insertable; a refused id fails as
    // "{context}: {refusal}" before the database is opened.
    static Result<Write> begin(std::string_view session_id, std::string_view context);

    Connection& conn() { return *m_conn; }
    // The meeting's row id (begin with a meeting id only).
    std::int64_t row_id() const { return m_row_id; }
    Result<Ok> commit() { return m_txn.commit(); }

private:
    Write(std::unique_ptr<Connection> conn, Transaction txn, std::int64_t row_id)
        : m_conn(std::move(conn)), m_txn(std::move(txn)), m_row_id(row_id) {}

    std::unique_ptr<Connection> m_conn;  // on the heap: the transaction points at it across moves
    Transaction m_txn;                   // declared after the connection, so it ends first
    std::int64_t m_row_id = 0;
};

// The data migrations; run by open_at, exposed for tests and messages.
Result<Ok> normalize_tag_names(Connection& conn);
Result<Ok> migrate_profiles_to_persons(Connection& conn);
Result<Ok> move_unfinished_reconciliation_inputs(Connection& conn);

// PRAGMA user_version, or nothing when it cannot be read.
std::optional<std::int64_t> user_version(Connection& conn);

}  // namespace halvet::db
