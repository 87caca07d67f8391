/*
 * Reads one thread back through three queries on one connection, and empties a thread in a
 * transaction. Messages and question records share `thread_rows`, which prepares, binds, steps and
 * collects, while a small function for each row type decodes the columns. Each read puts its own
 * Result into the history, so one failure does not stop the next read; only a failed open fails
 * them all. No transaction spans the reads, so a write committed between two of them may show in
 * the later one alone.
 */
#include "app/core/store/chat_history.h"

#include "app/core/store/db.h"
#include "base/json/json.h"

namespace halvet::db {

namespace {

// A NULL where a text is stored fails the row, as a column of the wrong type would.
Result<std::string> text_column(const Statement& stmt, int column) {
    // The optional form tells NULL from an empty text, which is a valid value: an answer
    // placeholder is stored with one.
    auto value = stmt.column_optional_text(column);
    if (!value) {
        return errf("invalid column type Null at index: {}", column);
    }
    return std::move(*value);
}

// The failure texts of one thread read.
struct RowsRead {
    // Prefixes put before the database's error text. `query` covers a failed bind; `row` covers
    // both a failed step and a row that does not decode.
    std::string_view prepare;
    std::string_view query;
    std::string_view row;
};

// The thread's rows of `sql`, each read by `read_row` (nothing: the row cannot be read, and neither can the load).
template <typename Row, typename ReadRow>
Result<std::vector<Row>> thread_rows(Connection& conn, std::string_view sql, std::int64_t thread_id,
                                     const RowsRead& what, ReadRow read_row) {
    auto stmt = conn.prepare(sql);
    if (!stmt) {
        return errf("{}: {}", what.prepare, stmt.error());
    }
    if (auto bound = stmt->bind_all(thread_id); !bound) {
        return errf("{}: {}", what.query, bound.error());
    }
    std::vector<Row> rows;
    // The callback returns nothing and so cannot stop the walk. The first bad row's error is kept
    // here, and the rows after it are stepped over unread.
    Result<Ok> row_read = Ok{};
    auto stepped = stmt->each([&] {
        if (!row_read) {
            return;
        }
        Result<Row> row = read_row(*stmt);
        if (!row) {
            row_read = err(std::move(row.error()));
            return;
        }
        rows.push_back(std::move(*row));
    });
    if (!stepped) {
        return errf("{}: {}", what.row, stepped.error());
    }
    // One bad row fails the whole load, and the rows collected before it are dropped, so a caller
    // never takes part of a thread for all of it.
    if (!row_read) {
        return errf("{}: {}", what.row, row_read.error());
    }
    return rows;
}

Result<std::vector<PersistedChatMessage>> load_messages_on(Connection& conn, std::int64_t thread_id) {
    return thread_rows<PersistedChatMessage>(
        conn, "SELECT id, role, text, citations FROM chat_messages\n             WHERE thread_id = ?1 ORDER BY id;",
        thread_id, {"prepare load messages", "query messages", "message row"},
        [](const Statement& stmt) -> Result<PersistedChatMessage> {
            auto citations = text_column(stmt, 3);
            auto role = text_column(stmt, 1);
            auto text = text_column(stmt, 2);
            // Citations are tested first, so a row with NULL in both citations and role reports
            // index 3, not 1. The values are moved out only after all three have passed.
            for (const auto* column : {&citations, &role, &text}) {
                if (!*column) {
                    return err(column->error());
                }
            }
            // A text that does not decode costs the message only its citations, while a NULL in
            // the same column has already failed the load above.
            auto decoded = json::read<std::vector<PersistedCitation>>(*citations);
            return PersistedChatMessage{.id = stmt.column_int64(0),
                                        .role = std::move(*role),
                                        .text = std::move(*text),
                                        .citations = decoded ? std::move(*decoded) : std::vector<PersistedCitation>{}};
        });
}

Result<std::vector<PersistedQaRow>> load_qa_on(Connection& conn, std::int64_t thread_id) {
    return thread_rows<PersistedQaRow>(
        conn, "SELECT question, context, answer FROM chat_qa\n             WHERE thread_id = ?1 ORDER BY id;",
        thread_id, {"prepare load qa", "query qa", "qa row"}, [](const Statement& stmt) -> Result<PersistedQaRow> {
            auto question = text_column(stmt, 0);
            auto context = text_column(stmt, 1);
            auto answer = text_column(stmt, 2);
            // Tested in column order, so the lowest NULL index is the one reported.
            for (const auto* column : {&question, &context, &answer}) {
                if (!*column) {
                    return err(column->error());
                }
            }
            return PersistedQaRow{std::move(*question), std::move(*context), std::move(*answer)};
        });
}

Result<std::vector<std::string>> load_suggestions_on(Connection& conn, std::int64_t thread_id) {
    auto stmt = conn.prepare("SELECT suggestions FROM chat_threads WHERE id = ?1;");
    if (!stmt) {
        return errf("load suggestions {}: {}", thread_id, stmt.error());
    }
    if (auto bound = stmt->bind_all(thread_id); !bound) {
        return errf("load suggestions {}: {}", thread_id, bound.error());
    }
    // One step is enough, as a single value is wanted; this is why `thread_rows` is not used.
    auto row = stmt->step();
    if (!row) {
        return errf("load suggestions {}: {}", thread_id, row.error());
    }
    if (!*row) {
        return std::vector<std::string>{};
    }
    const std::string stored = stmt->column_text(0);
    // An empty text is not valid JSON and would give the same empty list below; this returns
    // without parsing it.
    if (stored.empty()) {
        return std::vector<std::string>{};
    }
    auto decoded = json::read<std::vector<std::string>>(stored);
    return decoded ? std::move(*decoded) : std::vector<std::string>{};
}

}  // namespace

ThreadHistory load_thread_history(std::int64_t thread_id, bool with_qa) {
    ThreadHistory history;
    auto conn = open();
    if (!conn) {
        history.messages = err(conn.error());
        // `qa` stays unset when it was not asked for, which keeps "not read" apart from "no
        // records", even when the open fails.
        if (with_qa) {
            history.qa = err(conn.error());
        }
        // The last use of the error, so it may be moved; the assignments above must copy it.
        history.suggestions = err(std::move(conn.error()));
        return history;
    }
    history.messages = load_messages_on(*conn, thread_id);
    if (with_qa) {
        history.qa = load_qa_on(*conn, thread_id);
    }
    history.suggestions = load_suggestions_on(*conn, thread_id);
    return history;
}

Result<Ok> clear_thread(std::int64_t thread_id) {
    auto conn = open();
    if (!conn) {
        return err(std::move(conn.error()));
    }
    // A deferred transaction takes the write lock at its first DELETE, not here, so a database
    // that stays locked shows up as a failure to clear the messages.
    auto txn = Transaction::begin(*conn, TransactionMode::Deferred);
    if (!txn) {
        return errf("txn: {}", txn.error());
    }
    // Only rows that belong to the thread are deleted. Its own row is not written, so title, time
    // and suggestions stay as they were.
    if (auto done = execute(*conn, "DELETE FROM chat_messages WHERE thread_id = ?1;", thread_id); !done) {
        return errf("clear thread messages {}: {}", thread_id, done.error());
    }
    if (auto done = execute(*conn, "DELETE FROM chat_qa WHERE thread_id = ?1;", thread_id); !done) {
        return errf("clear thread qa {}: {}", thread_id, done.error());
    }
    // Until this commit neither delete is final: an early return above drops `txn`, which rolls
    // them back.
    if (auto committed = txn->commit(); !committed) {
        return errf("commit clear thread: {}", committed.error());
    }
    return Ok{};
}

}  // namespace halvet::db
