/*
 * Wraps SQLite handles in move-only owners and turns its result codes into Result errors. A
 * Connection prepares Statements, which are bound, stepped and read, then reset before they are
 * bound again. Transaction and Savepoint send their SQL through Connection::exec and hold a plain
 * pointer to that Connection, so it must outlive them and stay at its address. In both, a null
 * pointer means finished, which makes the rollback in their destructors a no-op after a successful
 * commit or release.
 */
#include "app/core/store/sqlite.h"

#include <sqlite3.h>

#include <tuple>

namespace halvet::db {

namespace {

// The connection's detailed message describes its latest error, so it is used only when that code
// equals rc. Otherwise, or without a connection, the generic text for rc is returned instead of an
// unrelated message.
std::string message_of(sqlite3* db, int rc) {
    if (db != nullptr && sqlite3_errcode(db) == rc) {
        return sqlite3_errmsg(db);
    }
    return sqlite3_errstr(rc);
}

}  // namespace

// ---- Connection

Connection::~Connection() {
    // The v2 close tolerates statements that are still alive: SQLite defers the real close until
    // the last one is finalized, so a Statement may be dropped after its Connection.
    if (m_db != nullptr) {
        sqlite3_close_v2(m_db);
    }
}

Connection& Connection::operator=(Connection&& other) noexcept {
    // Without this check, self-assignment would close the handle and then keep it.
    if (this != &other) {
        if (m_db != nullptr) {
            sqlite3_close_v2(m_db);
        }
        m_db = std::exchange(other.m_db, nullptr);
    }
    return *this;
}

Result<Connection> Connection::open(const std::string& path, int flags) {
    // c_str() would end at the NUL, so "a\0b" would open the file "a".
    if (path.find('\0') != std::string::npos) {
        return err("path contains a NUL byte");
    }
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still yields a handle. Its message belongs to that handle, so it
        // is copied before the close; closing null does nothing.
        std::string text = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close_v2(db);
        return err(std::move(text));
    }
    // Keeps result codes to the primary ones, so a busy database reports plain SQLITE_BUSY rather
    // than one of its extended variants.
    sqlite3_extended_result_codes(db, 0);
    return Connection(db);
}

// Stops at the first failing statement. Outside a transaction, the earlier statements of the batch
// stay in effect.
Result<Ok> Connection::exec(std::string_view sql) {
    // sqlite3_exec needs a terminating NUL, which a string_view does not promise.
    std::string text(sql);
    char* message = nullptr;
    int rc = sqlite3_exec(m_db, text.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        std::string out = message != nullptr ? message : message_of(m_db, rc);
        // SQLite allocated the message, so it must be freed with sqlite3_free, after the copy;
        // null is accepted.
        sqlite3_free(message);
        return err(std::move(out));
    }
    return Ok{};
}

// Compiles just the first statement in sql; batches belong in exec. The length is passed along, so
// the text needs no terminating NUL.
Result<Statement> Connection::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(m_db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return err(message_of(m_db, rc));
    }
    // Blank text or a lone comment compiles without error but yields no statement.
    if (stmt == nullptr) {
        return err("empty statement");
    }
    return Statement(stmt, m_db);
}

std::int64_t Connection::last_insert_rowid() const {
    return sqlite3_last_insert_rowid(m_db);
}

// Counts the rows of the latest finished INSERT, UPDATE or DELETE on this connection, so read it
// before running another.
std::int64_t Connection::changes() const {
    return sqlite3_changes(m_db);
}

bool Connection::in_transaction() const {
    // Autocommit is off between BEGIN and its end, and also inside a savepoint opened without
    // BEGIN.
    return m_db != nullptr && sqlite3_get_autocommit(m_db) == 0;
}

std::string Connection::error_message() const {
    return m_db != nullptr ? sqlite3_errmsg(m_db) : "no connection";
}

// ---- Statement

Statement::~Statement() {
    if (m_stmt != nullptr) {
        sqlite3_finalize(m_stmt);
    }
}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        if (m_stmt != nullptr) {
            sqlite3_finalize(m_stmt);
        }
        m_stmt = std::exchange(other.m_stmt, nullptr);
        m_db = std::exchange(other.m_db, nullptr);
    }
    return *this;
}

// Shared end of the bind overloads; an index beyond the statement's parameters, for instance,
// arrives here as an error.
Result<Ok> Statement::check_bind(int rc) {
    if (rc != SQLITE_OK) {
        return err(message_of(m_db, rc));
    }
    return Ok{};
}

// SQLite refuses to bind a statement that has been stepped and not reset. run resets after
// success, but each does not, so call reset before binding again after a walk.
Result<Ok> Statement::bind(int index, std::int64_t value) {
    return check_bind(sqlite3_bind_int64(m_stmt, index, value));
}

Result<Ok> Statement::bind(int index, double value) {
    return check_bind(sqlite3_bind_double(m_stmt, index, value));
}

// SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's text may end right after the call.
// A view with a null data pointer binds SQL NULL, whereas an empty std::string binds ''.
Result<Ok> Statement::bind(int index, std::string_view text) {
    return check_bind(sqlite3_bind_text64(m_stmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Result<Ok> Statement::bind_borrowed(int index, std::string_view text) {
    return check_bind(sqlite3_bind_text64(m_stmt, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8));
}

Result<Ok> Statement::bind(int index, Null) {
    return check_bind(sqlite3_bind_null(m_stmt, index));
}

// Reaching the end does not reset the statement; a failure does, so it can be bound again.
Result<bool> Statement::step() {
    int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW) {
        return true;
    }
    if (rc == SQLITE_DONE) {
        return false;
    }
    // Taken before the reset, since later calls on the connection may replace the message.
    std::string text = message_of(m_db, rc);
    sqlite3_reset(m_stmt);
    return err(std::move(text));
}

Result<Ok> Statement::run() {
    for (;;) {
        auto row = step();
        if (!row) {
            return err(std::move(row.error()));
        }
        if (!*row) {
            break;
        }
    }
    // Ends the execution, so the statement no longer holds up a commit and can be rebound.
    sqlite3_reset(m_stmt);
    return Ok{};
}

void Statement::reset() {
    sqlite3_reset(m_stmt);
}

int Statement::parameter_count() const {
    return sqlite3_bind_parameter_count(m_stmt);
}

bool Statement::is_null(int column) const {
    return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

// NULL reads as 0 here; use column_optional_int64 where the difference matters.
std::int64_t Statement::column_int64(int column) const {
    return sqlite3_column_int64(m_stmt, column);
}

double Statement::column_double(int column) const {
    return sqlite3_column_double(m_stmt, column);
}

std::string Statement::column_text(int column) const {
    const unsigned char* text = sqlite3_column_text(m_stmt, column);
    // Asked after sqlite3_column_text, which may convert the value first: the integer 42 becomes
    // "42" with size 2. Using the size also keeps NUL bytes inside the text.
    int size = sqlite3_column_bytes(m_stmt, column);
    if (text == nullptr) {
        return {};
    }
    return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
}

std::optional<std::int64_t> Statement::column_optional_int64(int column) const {
    if (is_null(column)) {
        return std::nullopt;
    }
    return column_int64(column);
}

std::optional<std::string> Statement::column_optional_text(int column) const {
    // The type is tested before the text is read, because a conversion would make the reported
    // type unreliable.
    if (is_null(column)) {
        return std::nullopt;
    }
    return column_text(column);
}

// ---- Transaction

Transaction::~Transaction() {
    rollback();
}

// Immediate takes the write lock right here, so a competing writer shows up as an error from begin
// rather than halfway through the work.
Result<Transaction> Transaction::begin(Connection& conn, TransactionMode mode) {
    auto begun = conn.exec(mode == TransactionMode::Immediate ? "BEGIN IMMEDIATE;" : "BEGIN DEFERRED;");
    if (!begun) {
        return err(std::move(begun.error()));
    }
    return Transaction(&conn);
}

Result<Ok> Transaction::commit() {
    if (m_conn == nullptr) {
        return err("no transaction");
    }
    auto done = m_conn->exec("COMMIT;");
    if (!done) {
        // A COMMIT that fails, for example as busy, can leave the transaction open. The error is
        // already held in done, so rolling back does not lose it. Either way this object is
        // finished, and a second commit returns "no transaction".
        rollback();
        return done;
    }
    m_conn = nullptr;
    return Ok{};
}

void Transaction::rollback() {
    if (m_conn != nullptr) {
        // After some errors, such as a full disk, SQLite may already have rolled back, and a
        // ROLLBACK would then fail.
        if (m_conn->in_transaction()) {
            // A failed ROLLBACK is ignored: there is nothing left to undo it with, and the caller already has the
            // error that led here; SQLite rolls back by itself when the connection closes.
            std::ignore = m_conn->exec("ROLLBACK;");
        }
        m_conn = nullptr;
    }
}

// ---- Savepoint

Savepoint::~Savepoint() {
    rollback();
}

Result<Savepoint> Savepoint::begin(Connection& conn, std::string_view name) {
    if (name.empty()) {
        return err("empty savepoint name");
    }
    // A savepoint name can't be a bound parameter and goes into the SQL unquoted, so only plain
    // characters pass: "load_1" is accepted, "load 1" refused.
    for (char c : name) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!plain) {
            return errf("savepoint name {} is not a plain identifier", name);
        }
    }
    std::string text(name);
    auto begun = conn.exec("SAVEPOINT " + text + ";");
    if (!begun) {
        return err(std::move(begun.error()));
    }
    return Savepoint(&conn, std::move(text));
}

// Inside an outer transaction this merges the changes into it, and they last only if that commits.
// Without one, releasing the outermost savepoint commits them.
Result<Ok> Savepoint::release() {
    if (m_conn == nullptr) {
        return err("no savepoint");
    }
    auto done = m_conn->exec("RELEASE " + m_name + ";");
    if (!done) {
        rollback();
        return done;
    }
    m_conn = nullptr;
    return Ok{};
}

Result<Ok> Savepoint::rollback_reporting() {
    if (m_conn == nullptr) {
        return err("no savepoint");
    }
    // Cleared first, so the destructor does not repeat the two statements.
    Connection* conn = std::exchange(m_conn, nullptr);
    auto undone = conn->exec("ROLLBACK TO " + m_name + ";");
    // ROLLBACK TO undoes the changes but leaves the savepoint open, so RELEASE must follow. It
    // runs even if the undo failed, and the undo's error takes precedence.
    auto released = conn->exec("RELEASE " + m_name + ";");
    if (!undone) {
        return undone;
    }
    return released;
}

void Savepoint::rollback() {
    if (m_conn != nullptr) {
        // Failures are ignored for the same reason as a failed ROLLBACK.
        std::ignore = m_conn->exec("ROLLBACK TO " + m_name + ";");
        std::ignore = m_conn->exec("RELEASE " + m_name + ";");
        m_conn = nullptr;
    }
}

}  // namespace halvet::db
