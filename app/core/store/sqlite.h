// Thin RAII layer over the SQLite C API: connections, prepared statements with bound parameters, transactions and
// savepoints. Every failure comes back as a Result whose error is SQLite's own message.
//
//   auto conn = Connection::open(path, kOpenFlags);                 // closed when dropped
//   auto txn = Transaction::begin(*conn, TransactionMode::Immediate); // rolled back when dropped uncommitted
//   auto stmt = conn->prepare("UPDATE sessions SET title = ?1 WHERE id = ?2;");
//   stmt->bind_all(title, id); stmt->run();
//   txn->commit();
//
// Thread rule: a connection and its statements are used by one thread at a time and never shared.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

struct sqlite3;
struct sqlite3_stmt;

namespace halvet::db {

class Statement;

class Connection {
public:
    Connection() = default;
    ~Connection();
    Connection(Connection&& other) noexcept : m_db(std::exchange(other.m_db, nullptr)) {}
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Opens with the given sqlite3_open_v2 flags. A path holding a NUL byte is refused.
    static Result<Connection> open(const std::string& path, int flags);

    // Runs a batch of statements without parameters.
    Result<Ok> exec(std::string_view sql);
    Result<Statement> prepare(std::string_view sql);

    std::int64_t last_insert_rowid() const;
    std::int64_t changes() const;
    // True while a transaction begun on this connection is open.
    bool in_transaction() const;
    std::string error_message() const;
    sqlite3* handle() const { return m_db; }

private:
    explicit Connection(sqlite3* db) : m_db(db) {}
    sqlite3* m_db = nullptr;
};

struct Null {};

class Statement {
public:
    Statement() = default;
    ~Statement();
    Statement(Statement&& other) noexcept
        : m_stmt(std::exchange(other.m_stmt, nullptr)), m_db(std::exchange(other.m_db, nullptr)) {}
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Parameters are 1-based, as in the SQL text ("?1").
    Result<Ok> bind(int index, std::int64_t value);
    Result<Ok> bind(int index, double value);
    Result<Ok> bind(int index, std::string_view text);
    Result<Ok> bind(int index, Null);
    // Binds without a copy: the caller keeps the bytes alive and unchanged until the statement is bound again or
    // dropped (reset keeps bindings, so a re-run reads them again). For large texts bound and run in one call.
    Result<Ok> bind_borrowed(int index, std::string_view text);
    Result<Ok> bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
    Result<Ok> bind(int index, const char* text) { return bind(index, std::string_view(text)); }
    template <typename I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, std::int64_t>) Result<Ok> bind(int index, I value) {
        return bind(index, static_cast<std::int64_t>(value));
    }
    Result<Ok> bind(int index, float value) { return bind(index, static_cast<double>(value)); }
    template <typename T>
    Result<Ok> bind(int index, const std::optional<T>& value) {
        return value ? bind(index, *value) : bind(index, Null{});
    }

    // Binds the values to ?1, ?2, ... in order.
    template <typename... Args>
    Result<Ok> bind_all(const Args&... args) {
        return bind_each([this](int index, const auto& value) { return bind(index, value); }, args...);
    }

    // As bind_all, but texts are bound with bind_borrowed: every argument must outlive the statement's runs.
    template <typename... Args>
    Result<Ok> bind_all_borrowed(const Args&... args) {
        return bind_each([this](int index, const auto& value) { return bind_without_copy(index, value); }, args...);
    }

    // Binds the values to ?1, ?2, ... and runs to completion.
    template <typename... Args>
    Result<Ok> run_with(const Args&... args) {
        if (auto bound = bind_all(args...); !bound) {
            return bound;
        }
        return run();
    }

    // One step: true with a row to read, false when done.
    Result<bool> step();
    // Calls on_row for every row, in order; the first failing step ends the walk with its error.
    template <typename F>
    Result<Ok> each(F&& on_row) {
        for (;;) {
            auto row = step();
            if (!row) {
                return err(std::move(row.error()));
            }
            if (!*row) {
                return Ok{};
            }
            on_row();
        }
    }
    // Steps to completion (rows are skipped) and resets, so the statement can be bound and run again.
    Result<Ok> run();
    // Ready for another run; bindings are kept until bound again.
    void reset();
    int parameter_count() const;

    bool is_null(int column) const;
    std::int64_t column_int64(int column) const;
    double column_double(int column) const;
    std::string column_text(int column) const;
    std::optional<std::int64_t> column_optional_int64(int column) const;
    std::optional<std::string> column_optional_text(int column) const;

private:
    friend class Connection;
    Statement(sqlite3_stmt* stmt, sqlite3* db) : m_stmt(stmt), m_db(db) {}
    Result<Ok> check_bind(int rc);

    template <typename Binder, typename... Args>
    Result<Ok> bind_each(Binder&& binder, const Args&... args) {
        int index = 0;
        Result<Ok> result = Ok{};
        ((result = result ? binder(++index, args) : result), ...);
        return result;
    }
    template <typename T>
    Result<Ok> bind_without_copy(int index, const T& value) {
        return bind(index, value);
    }
    Result<Ok> bind_without_copy(int index, std::string_view text) { return bind_borrowed(index, text); }
    Result<Ok> bind_without_copy(int index, const std::string& text) { return bind_borrowed(index, text); }
    template <typename T>
    Result<Ok> bind_without_copy(int index, const std::optional<T>& value) {
        return value ? bind_without_copy(index, *value) : bind(index, Null{});
    }

    sqlite3_stmt* m_stmt = nullptr;
    sqlite3* m_db = nullptr;
};

// Prepares, binds ?1, ?2, ... and runs one statement. The statement ends before the arguments do, so texts are
// bound without a copy.
template <typename... Args>
Result<Ok> execute(Connection& conn, std::string_view sql, const Args&... args) {
    auto stmt = conn.prepare(sql);
    if (!stmt) {
        return err(std::move(stmt.error()));
    }
    if (auto bound = stmt->bind_all_borrowed(args...); !bound) {
        return bound;
    }
    return stmt->run();
}

enum class TransactionMode { Deferred, Immediate };

// A transaction that rolls back when dropped without a commit; ROLLBACK's own error is ignored.
class Transaction {
public:
    Transaction() = default;
    ~Transaction();
    Transaction(Transaction&& other) noexcept : m_conn(std::exchange(other.m_conn, nullptr)) {}
    Transaction& operator=(Transaction&&) = delete;
    Transaction(const Transaction&) = delete;

    // Read-then-write work uses Immediate: a deferred reader that later writes can fail busy at once
    // (its snapshot is stale) instead of waiting for the busy timeout.
    static Result<Transaction> begin(Connection& conn, TransactionMode mode);
    Result<Ok> commit();
    void rollback();

private:
    explicit Transaction(Connection* conn) : m_conn(conn) {}
    Connection* m_conn = nullptr;
};

// A named savepoint inside or outside a transaction; rolled back to and released when dropped unreleased.
class Savepoint {
public:
    Savepoint() = default;
    ~Savepoint();
    Savepoint(Savepoint&& other) noexcept
        : m_conn(std::exchange(other.m_conn, nullptr)), m_name(std::move(other.m_name)) {}
    Savepoint& operator=(Savepoint&&) = delete;
    Savepoint(const Savepoint&) = delete;

    // The name must be a plain identifier (letters, digits, '_'); it is part of the SQL text.
    static Result<Savepoint> begin(Connection& conn, std::string_view name);
    Result<Ok> release();
    void rollback();
    // Undoes and releases like rollback, but reports the first failing statement's error; the savepoint is ended
    // either way.
    Result<Ok> rollback_reporting();

private:
    Savepoint(Connection* conn, std::string name) : m_conn(conn), m_name(std::move(name)) {}
    Connection* m_conn = nullptr;
    std::string m_name;
};

}  // namespace halvet::db
