/*
 * Builds, stores and reads back the text that a search of meetings runs over. A record, its turns
 * and its speaker names are joined one entry per line and lower-cased in a single pass at the end.
 * The refresh gathers those three from the database through the caller's connection and writes the
 * result to the meeting's row; the readers return the stored column as it is and never rebuild it.
 * So a change to a record, its turns or its speakers shows up there only after a refresh.
 */
#include "app/core/store/search.h"

#include "app/core/store/db.h"
#include "app/core/store/persisted_session.h"
#include "app/core/store/turns.h"
#include "base/text.h"

namespace halvet::db {

namespace {

// Puts a line break between entries, not after them. Empty entries still count: "a", "" and "b"
// give "a\n\nb".
class Joiner {
public:
    void add(std::string_view entry) {
        if (!m_first) {
            m_text += '\n';
        }
        m_first = false;
        m_text += entry;
    }
    void add_all(const std::vector<std::string>& entries) {
        for (const auto& entry : entries) {
            add(entry);
        }
    }
    const std::string& text() const { return m_text; }

private:
    std::string m_text;
    // A flag instead of a test for empty text: after an empty title, the tag "x" must still give
    // "\nx".
    bool m_first = true;
};

}  // namespace

std::string build_search_text(const PersistedSession& record, const std::vector<Turn>& turns,
                              const std::vector<std::string>& speaker_names) {
    Joiner out;
    out.add(record.title);
    for (const auto& tag : record.tags) {
        out.add(tag);
    }
    const SessionProducts& products = record.products;
    out.add_all(products.tldr);
    out.add_all(products.next_steps);
    for (const auto& action : products.actions) {
        out.add(action.text);
        out.add(action.who);
    }
    for (const auto& decision : products.decisions) {
        out.add(decision.text);
        out.add(decision.who);
    }
    for (const auto& quote : products.quotes) {
        out.add(quote.source);
        out.add(quote.target);
    }
    for (const auto* list :
         {&products.entities.people, &products.entities.orgs, &products.entities.places, &products.entities.numbers}) {
        out.add_all(*list);
    }
    for (const auto& chapter : products.chapters) {
        out.add(chapter.title);
    }
    for (const auto& name : speaker_names) {
        out.add(name);
    }
    for (const auto& turn : turns) {
        out.add(turn.source_text);
        out.add(turn.target_text);
    }
    // Text that still holds upper-case letters can't match this, so a search term has to be
    // lower-cased too.
    return text::to_lower(out.text());
}

// Begins no transaction of its own. save_session_on calls it after updating the row on the same
// connection, so the data read here is already the new record.
Result<std::string> refresh_search_text_on(Connection& conn, std::string_view session_id) {
    std::int64_t row_id = sid_i64(session_id);
    std::string data;
    {
        auto stmt = conn.prepare("SELECT data FROM sessions WHERE id = ?1;");
        if (!stmt) {
            return errf("read session blob: {}", stmt.error());
        }
        if (auto bound = stmt->bind_all(row_id); !bound) {
            return errf("read session blob: {}", bound.error());
        }
        auto row = stmt->step();
        if (!row) {
            return errf("read session blob: {}", row.error());
        }
        if (!*row) {
            return errf("read session blob: {}", "no such meeting");
        }
        data = stmt->column_text(0);
    }
    // The tags come from this record, not from the tag links; save_session_on passes the same
    // names to sync_tag_links_on first.
    auto record = json::read<PersistedSession>(data);
    if (!record) {
        return errf("parse session blob: {}", record.error());
    }
    record->id = std::string(session_id);
    auto turns = load_turns_on(conn, session_id, SegmentationMode::Translation);
    if (!turns) {
        return err(std::move(turns.error()));
    }
    std::vector<std::string> names;
    {
        auto stmt = conn.prepare("SELECT name FROM speakers WHERE session_id = ?1;");
        if (!stmt) {
            return errf("prepare speaker names: {}", stmt.error());
        }
        if (auto bound = stmt->bind_all(row_id); !bound) {
            return errf("query speaker names: {}", bound.error());
        }
        for (;;) {
            auto row = stmt->step();
            // A failed step ends the list as the last row does, and the text is built with the
            // names read so far.
            if (!row || !*row) {
                break;
            }
            if (!stmt->is_null(0)) {
                names.push_back(stmt->column_text(0));
            }
        }
    }
    std::string text = build_search_text(*record, *turns, names);
    // Unlike fill_search_text, this also moves updated_at.
    if (auto done = execute(conn, "UPDATE sessions SET search_text = ?1, updated_at = ?2 WHERE id = ?3;", text,
                            now_secs(), row_id);
        !done) {
        return errf("update search_text: {}", done.error());
    }
    return text;
}

Result<std::string> get_search_text(std::string_view session_id) {
    auto conn = open();
    if (!conn) {
        return err(std::move(conn.error()));
    }
    return get_search_text_on(*conn, session_id);
}

// A missing meeting is an error, but an empty text is a success: ids_without_search_text_on counts
// such a row as not built yet.
Result<std::string> get_search_text_on(Connection& conn, std::string_view session_id) {
    auto stmt = conn.prepare("SELECT search_text FROM sessions WHERE id = ?1;");
    if (!stmt) {
        return errf("read search_text: {}", stmt.error());
    }
    if (auto bound = stmt->bind_all(sid_i64(session_id)); !bound) {
        return errf("read search_text: {}", bound.error());
    }
    auto row = stmt->step();
    if (!row) {
        return errf("read search_text: {}", row.error());
    }
    if (!*row) {
        return errf("read search_text: {}", "no such meeting");
    }
    return stmt->column_text(0);
}

Result<Ok> each_search_text_on(Connection& conn, const std::function<bool(std::int64_t, std::string_view)>& visit) {
    // The created_at index gives the list's order without a sort, so no text is copied into a sorter.
    auto stmt = conn.prepare("SELECT id, search_text FROM sessions ORDER BY created_at DESC, id;");
    if (!stmt) {
        return errf("read search_text: {}", stmt.error());
    }
    for (;;) {
        auto row = stmt->step();
        if (!row) {
            return errf("read search_text: {}", row.error());
        }
        // The row is tested first, so no column is read past the end. The view passed to `visit`
        // holds only during that call; copy what must outlive it. Reaching the end and being
        // stopped both return Ok.
        if (!*row || !visit(stmt->column_int64(0), stmt->column_text(1))) {
            return Ok{};
        }
    }
}

}  // namespace halvet::db
