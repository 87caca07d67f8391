/*
 * Stores and lists the assistant's chat rows in SQLite. Most public functions open a connection,
 * run one statement and return, often through an "_on" helper that takes the connection.
 * `store_question` runs several of those helpers on one connection so that they share a
 * transaction, and `delete_thread` needs all its deletes to succeed or none. Inserts go through
 * one template that checks the scope id and returns the new row's id. Updates by id do not look at
 * how many rows they changed.
 */
#include "app/core/store/chat.h"

#include "app/core/store/db.h"

namespace halvet::db {

namespace {

// Shared by `insert_message` and `store_question`, so both store a message alike; ?6 fills both
// times.
constexpr std::string_view kInsertMessage =
    "INSERT INTO chat_messages (session_id, thread_id, role, text, citations, created_at, updated_at) VALUES (?1, "
    "?2, ?3, ?4, ?5, ?6, ?6);";

// One row under a chat scope whose id is bound as ?1; the new row's id. `what` names the failure ("insert qa").
template <typename... Args>
Result<std::int64_t> insert_under_scope_on(Connection& conn, std::string_view scope_id, std::string_view what,
                                           std::string_view sql, const Args&... args) {
    // The text must be exactly what its number prints as: "-1" and "42" pass, while "042", "+42"
    // and "0" are refused.
    auto scope = insertable_sid(scope_id);
    if (!scope) {
        return errf("{}: {}", what, scope.error());
    }
    // The scope is bound first, so the caller's arguments start at ?2 and must follow the
    // numbering in `sql`.
    if (auto done = execute(conn, sql, *scope, args...); !done) {
        return errf("{}: {}", what, done.error());
    }
    // SQLite keeps this id per connection: inserts on other connections cannot change it, but it
    // must be read before the next insert on this one.
    return conn.last_insert_rowid();
}

// The same on a connection of its own, opened only for a scope id that can be stored.
template <typename... Args>
Result<std::int64_t> insert_under_scope(std::string_view scope_id, std::string_view what, std::string_view sql,
                                        const Args&... args) {
    // Only a gate: the helper parses the id again and binds its own result.
    if (auto scope = insertable_sid(scope_id); !scope) {
        return errf("{}: {}", what, scope.error());
    }
    auto conn = open();
    if (!conn) {
        return err(std::move(conn.error()));
    }
    return insert_under_scope_on(*conn, scope_id, what, sql, args...);
}

Result<std::vector<PersistedChatThread>> load_threads_on(Connection& conn, std::string_view scope_id) {
    auto stmt = conn.prepare(
        "SELECT id, title, updated_at FROM chat_threads WHERE session_id = ?1 ORDER BY updated_at DESC, id DESC;");
    if (!stmt) {
        return errf("prepare load threads: {}", stmt.error());
    }
    // Reading is more lenient than inserting: a text that is no number becomes 0, a scope the
    // inserts here never write, instead of an error.
    if (auto bound = stmt->bind_all(sid_i64(scope_id)); !bound) {
        return errf("query threads: {}", bound.error());
    }
    std::vector<PersistedChatThread> threads;
    auto rows = stmt->each([&] {
        threads.push_back({std::to_string(stmt->column_int64(0)), stmt->column_text(1), stmt->column_int64(2)});
    });
    if (!rows) {
        return errf("thread row: {}", rows.error());
    }
    return threads;
}

// Raises the thread in the order of `load_threads_on`. On a connection with an open transaction
// the change is part of it.
Result<Ok> touch_thread_on(Connection& conn, std::int64_t thread_id) {
    if (auto done = execute(conn, "UPDATE chat_threads SET updated_at = ?1 WHERE id = ?2;", now_secs(), thread_id);
        !done) {
        return errf("touch thread {}: {}", thread_id, done.error());
    }
    return Ok{};
}

// Sets the time along with the title, so a renamed thread also moves up in the list.
Result<Ok> rename_thread_on(Connection& conn, std::int64_t thread_id, std::string_view title) {
    if (auto done = execute(conn, "UPDATE chat_threads SET title = ?1, updated_at = ?2 WHERE id = ?3;", title,
                            now_secs(), thread_id);
        !done) {
        return errf("rename thread {}: {}", thread_id, done.error());
    }
    return Ok{};
}

}  // namespace

Result<std::vector<PersistedChatThread>> load_threads(std::string_view scope_id) {
    auto conn = open();
    if (!conn) {
        return err(std::move(conn.error()));
    }
    return load_threads_on(*conn, scope_id);
}

Result<std::int64_t> create_thread(std::string_view scope_id, std::string_view title) {
    return insert_under_scope(scope_id, "insert thread",
                              "INSERT INTO chat_threads (session_id, title, created_at, updated_at) VALUES (?1, ?2, "
                              "?3, ?3);",
                              title, now_secs());
}

Result<Ok> touch_thread(std::int64_t thread_id) {
    auto conn = open();
    if (!conn) {
        return err(std::move(conn.error()));
    }
    return touch_thread_on(*conn, thread_id);
}

Result<std::int64_t> insert_qa(std::string_view scope_id, std::int64_t thread_id, std::string_view question,
                               std::string_view context, std::string_view answer) {
    return insert_under_scope(scope_id, "insert qa",
                              "INSERT INTO chat_qa (session_id, thread_id, question, context, answer, created_at, "
                              "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6);",
                              thread_id, question, context, answer, now_secs());
}

Result<Ok> rename_thread(std::int64_t thread_id, std::string_view title) {
    auto conn = open();
    if (!conn) {
        return err(std::move(conn.error()));
    }
    return rename_thread_on(*conn, thread_id, title);
}

Result<std::int64_t> insert_message(std::string_view scope_id, std::int64_t thread_id, std::string_view role,
                                    std::string_view text) {
    // "[]" is an empty citation list in JSON, so the column can be decoded before `update_message`
    // fills it.
    return insert_under_scope(scope_id, "insert message", kInsertMessage, thread_id, role, text, "[]", now_secs());
}

StoredQuestion store_question(std::string_view scope_id, std::int64_t thread_id, std::string_view question,
                              std::optional<std::string_view> title) {
    StoredQuestion stored;
    auto conn = open();
    if (!conn) {
        // The open error is reported only to a caller that asked for the list; otherwise the
        // missing placeholder id is the one sign of it.
        if (title) {
            stored.threads = err(conn.error());
        }
        return stored;
    }
    // Without the transaction (the write lock stayed taken) each step commits by itself, as when run alone.
    auto txn = begin_immediate(*conn);
    // Works on the open connection on purpose. `insert_message` would open a second one, which
    // could not write while this transaction holds the write lock.
    const auto insert = [&](std::string_view role, std::string_view text) {
        return insert_under_scope_on(*conn, scope_id, "insert message", kInsertMessage, thread_id, role, text, "[]",
                                     now_secs());
    };
    // Each step is best effort: the question is asked even when a step of storing it fails.
    (void)insert("user", question);
    if (title) {
        // Best effort, as above; the list read next shows the title the store holds.
        (void)rename_thread_on(*conn, thread_id, *title);
        // The same connection sees the rename before it is committed. The rename has already set
        // the thread's time, so the list is in its new order although the touch comes later.
        stored.threads = load_threads_on(*conn, scope_id);
    }
    // Best effort, as above: only the list's order depends on it.
    (void)touch_thread_on(*conn, thread_id);
    // Inserted after the question because messages are read back in id order. The id lets the
    // caller fill in the answer later with `update_message`.
    if (auto id = insert("assistant", "")) {
        stored.placeholder_id = *id;
    }
    // Without a transaction there is nothing to commit: the steps that worked are already stored,
    // and the placeholder id stays valid.
    if (txn) {
        if (!txn->commit()) {
            // Rolled back: nothing of the question is stored, and the list is read again as it stands.
            stored.placeholder_id.reset();
            if (title) {
                // The list read earlier showed the new title and time, which the rollback has
                // undone.
                stored.threads = load_threads_on(*conn, scope_id);
            }
        }
    }
    return stored;
}

// Replaces text and citations together, so a caller that changes only one must pass the other
// again; an empty vector clears the stored citations.
Result<Ok> update_message(std::int64_t message_id, std::string_view text,
                          const std::vector<PersistedCitation>& citations) {
    auto conn = open();
    if (!conn) {
        return err(std::move(conn.error()));
    }
    std::string encoded = json::write_compact(citations);
    if (auto done = execute(*conn, "UPDATE chat_messages SET text = ?1, citations = ?2, updated_at = ?3 WHERE id = ?4;",
                            text, encoded, now_secs(), message_id);
        !done) {
        return errf("update message {}: {}", message_id, done.error());
    }
    return Ok{};
}

// Replaces the whole stored list. It also sets the thread's time, so saving suggestions moves the
// thread up in the list.
Result<Ok> save_suggestions(std::int64_t thread_id, const std::vector<std::string>& suggestions) {
    auto conn = open();
    if (!conn) {
        return err(std::move(conn.error()));
    }
    std::string encoded = json::write_compact(suggestions);
    if (auto done = execute(*conn, "UPDATE chat_threads SET suggestions = ?1, updated_at = ?2 WHERE id = ?3;", encoded,
                            now_secs(), thread_id);
        !done) {
        return errf("save suggestions {}: {}", thread_id, done.error());
    }
    return Ok{};
}

Result<Ok> delete_thread(std::int64_t thread_id) {
    // Takes the write lock before the first delete. Each early return below drops `write`
    // uncommitted, which rolls back the deletes already done.
    auto write = Write::begin();
    if (!write) {
        return err(std::move(write.error()));
    }
    Connection& conn = write->conn();
    // Rows that refer to the thread go first and the thread itself last.
    if (auto done = execute(conn, "DELETE FROM chat_messages WHERE thread_id = ?1;", thread_id); !done) {
        return errf("delete thread messages {}: {}", thread_id, done.error());
    }
    if (auto done = execute(conn, "DELETE FROM chat_qa WHERE thread_id = ?1;", thread_id); !done) {
        return errf("delete thread qa {}: {}", thread_id, done.error());
    }
    if (auto done = execute(conn, "DELETE FROM chat_threads WHERE id = ?1;", thread_id); !done) {
        return errf("delete thread {}: {}", thread_id, done.error());
    }
    // The deletes take effect only here; a failed commit is reported as a failed deletion.
    if (auto committed = write->commit(); !committed) {
        return errf("commit delete thread: {}", committed.error());
    }
    return Ok{};
}

}  // namespace halvet::db
