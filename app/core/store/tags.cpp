/*
 * Keeps the tag library and the links between meetings and tags, and copies the linked names into
 * the meeting's JSON record. Writes meet in replace_session_tags_on, which clears the links, turns
 * each name into a tag id, inserts the links in list order and mirrors the names.
 * save_session_tags wraps that path in a write transaction, and sync_tag_links_on takes it only
 * when a record's names differ from the links. The order of a meeting's tags lives in the link row
 * ids, so the loads sort by them. Library names are stored in normal form, which makes "#Sales"
 * and "Sales" one tag.
 */
#include "app/core/store/tags.h"

#include "app/core/store/db.h"
#include "app/core/store/search.h"
#include "base/text.h"

#include <algorithm>
#include <set>

namespace halvet::db {

// The second trim is needed because removing the marks can expose a space: "## Sales" becomes "
// Sales" and then "Sales". A name made only of '#' comes out empty.
std::string normalize_tag_name(std::string_view name) {
    std::string_view trimmed = text::trim(name);
    while (!trimmed.empty() && trimmed.front() == '#') {
        trimmed.remove_prefix(1);
    }
    return std::string(text::trim(trimmed));
}

Result<std::int64_t> intern_tag(Connection& conn, std::string_view name, std::int64_t now) {
    std::string normal = normalize_tag_name(name);
    // An ignored insert leaves the existing row untouched, so a known tag keeps its created_at and
    // with it its place in load_tag_library.
    if (auto done = execute(conn, "INSERT OR IGNORE INTO tags (name, created_at, updated_at) VALUES (?1, ?2, ?2);",
                            normal, now);
        !done) {
        return errf("intern tag: {}", done.error());
    }
    // The id is looked up by name because last_insert_rowid would still hold an older value after
    // an ignored insert.
    auto stmt = conn.prepare("SELECT id FROM tags WHERE name = ?1;");
    if (!stmt) {
        return errf("lookup tag id: {}", stmt.error());
    }
    if (auto bound = stmt->bind_all(normal); !bound) {
        return errf("lookup tag id: {}", bound.error());
    }
    auto row = stmt->step();
    if (!row) {
        return errf("lookup tag id: {}", row.error());
    }
    // The insert has just succeeded, so a missing row counts as a failure here: callers need a
    // real id to link to.
    if (!*row) {
        return errf("lookup tag id: {}", "no row");
    }
    return stmt->column_int64(0);
}

Result<std::vector<PersistedTag>> load_session_tags_on(Connection& conn, std::string_view session_id) {
    // Link ids rise in the order replace_session_tags_on inserted them, so this returns the tags
    // in saved order. sync_tag_links_on depends on that when it compares lists. A meeting without
    // links gives an empty vector, not an error.
    auto stmt = conn.prepare(
        "SELECT t.name, st.source, st.confidence\n"
        "             FROM session_tags st JOIN tags t ON t.id = st.tag_id\n"
        "             WHERE st.session_id = ?1 ORDER BY st.id;");
    if (!stmt) {
        return errf("prepare load session tags: {}", stmt.error());
    }
    if (auto bound = stmt->bind_all(sid_i64(session_id)); !bound) {
        return errf("query session tags: {}", bound.error());
    }
    std::vector<PersistedTag> tags;
    auto rows = stmt->each([&] {
        tags.push_back({stmt->column_text(0), stmt->column_text(1), static_cast<float>(stmt->column_double(2))});
    });
    if (!rows) {
        return errf("session tag row: {}", rows.error());
    }
    return tags;
}

Result<std::vector<PersistedTag>> load_session_tags(std::string_view session_id) {
    auto conn = open();
    if (!conn) {
        return err(std::move(conn.error()));
    }
    return load_session_tags_on(*conn, session_id);
}

Result<std::vector<SessionTagName>> load_all_session_tag_names_on(Connection& conn) {
    // Ordering by link id is the first half of the result's order; the stable sort below groups by
    // meeting without disturbing it. Rows (7, a), (3, b), (7, c) end as (3, b), (7, a), (7, c).
    auto stmt = conn.prepare(
        "SELECT st.session_id, t.name FROM session_tags st JOIN tags t ON t.id = st.tag_id ORDER BY st.id;");
    if (!stmt) {
        return errf("prepare load session tags: {}", stmt.error());
    }
    std::vector<SessionTagName> all;
    auto rows = stmt->each([&] { all.push_back({stmt->column_int64(0), stmt->column_text(1)}); });
    if (!rows) {
        return errf("session tag row: {}", rows.error());
    }
    // Grouped once here instead of a map built node by node: a meeting's links stay in link order.
    std::ranges::stable_sort(all, {}, &SessionTagName::session_id);
    return all;
}

namespace {

// Sets the "tags" member of the stored record's JSON object in place; anything unreadable is left alone.
Result<Ok> mirror_tag_names(Connection& conn, std::int64_t row_id, const std::vector<PersistedTag>& tags,
                            std::int64_t now) {
    std::string data;
    {
        // The block ends the SELECT statement before the same row is updated; data keeps its own
        // copy of the text.
        auto stmt = conn.prepare("SELECT data FROM sessions WHERE id = ?1;");
        // A record that can't be read ends in Ok, because the links are the source of truth and
        // this is only their copy. A failed UPDATE further down is returned as an error and fails
        // the save.
        if (!stmt || !stmt->bind_all(row_id)) {
            return Ok{};
        }
        auto row = stmt->step();
        if (!row || !*row) {
            return Ok{};
        }
        data = stmt->column_text(0);
    }
    auto value = json::parse(data);
    if (!value || !value->is_object()) {
        return Ok{};
    }
    // The array is built anew, so an empty tag list writes [] and clears the old names. Names go
    // in as the caller spelled them, not in normal form.
    json::Value names = json::Value::array();
    for (const auto& tag : tags) {
        names.push_back(tag.name);
    }
    (*value)["tags"] = std::move(names);
    std::string text = json::write_compact(*value);
    if (auto done = execute(conn, "UPDATE sessions SET data = ?1, updated_at = ?2 WHERE id = ?3;", text, now, row_id);
        !done) {
        return errf("sync session tags blob: {}", done.error());
    }
    return Ok{};
}

}  // namespace

Result<Ok> replace_session_tags_on(Connection& conn, std::int64_t row_id, const std::vector<PersistedTag>& tags,
                                   std::int64_t now) {
    // One link per normal form: adopting "#Sales" beside "Sales" keeps the first instead of failing the save.
    std::vector<PersistedTag> kept;
    std::set<std::string> seen;
    for (const auto& tag : tags) {
        // The insert reports true only for the first tag of a normal form, so that tag's source
        // and confidence survive and the list order is kept.
        if (seen.insert(normalize_tag_name(tag.name)).second) {
            kept.push_back(tag);
        }
    }
    // Clearing all links, even unchanged ones, lets the new rows take ids in list order, which is
    // how a reordering gets stored. If a later step fails the links are already gone, so the
    // caller must roll back. Rows in tags stay, and a tag without links remains in the library.
    if (auto done = execute(conn, "DELETE FROM session_tags WHERE session_id = ?1;", row_id); !done) {
        return errf("clear session tags: {}", done.error());
    }
    auto insert = conn.prepare(
        "INSERT INTO session_tags (session_id, tag_id, source, confidence, created_at, updated_at)\n"
        "             VALUES (?1, ?2, ?3, ?4, ?5, ?5);");
    for (const auto& tag : kept) {
        auto tag_id = intern_tag(conn, tag.name, now);
        if (!tag_id) {
            return err(std::move(tag_id.error()));
        }
        // The prepare result is checked here, where a tag name is at hand for the message. With an
        // empty list the statement isn't needed and the check is never reached.
        if (!insert) {
            return errf("insert session tag {}: {}", tag.name, insert.error());
        }
        auto done = insert->run_with(row_id, *tag_id, tag.source, tag.confidence, now);
        if (!done) {
            return errf("insert session tag {}: {}", tag.name, done.error());
        }
    }
    // Passes kept rather than tags, so the record lists exactly the names that were linked.
    return mirror_tag_names(conn, row_id, kept, now);
}

Result<Ok> sync_tag_links_on(Connection& conn, std::int64_t row_id, const std::vector<std::string>& names,
                             std::int64_t now) {
    auto links = load_session_tags_on(conn, std::to_string(row_id));
    if (!links) {
        return err(std::move(links.error()));
    }
    std::vector<std::string> linked;
    for (const auto& link : *links) {
        linked.push_back(link.name);
    }
    // Compares spelling and order, so {"a", "b"} against {"b", "a"} is a change and gets
    // rewritten. Equal lists return before anything is written, which leaves link ids and
    // timestamps alone.
    if (linked == names) {
        return Ok{};
    }
    // A kept name keeps its link's provenance; a new one is the user's own.
    std::vector<PersistedTag> tags;
    for (const auto& name : names) {
        // Starts as a user's tag and is overwritten if a link matches. With "Sales" linked at
        // confidence 0.7, the names {"Sales", "Q3"} give Sales its old source and 0.7, and Q3
        // "manual" and 1. This has to happen before the replace, which deletes the links it reads
        // from.
        PersistedTag tag{name, "manual", 1.0f};
        std::string normal = normalize_tag_name(name);
        for (const auto& link : *links) {
            if (normalize_tag_name(link.name) == normal) {
                tag.source = link.source;
                tag.confidence = link.confidence;
                break;
            }
        }
        tags.push_back(std::move(tag));
    }
    return replace_session_tags_on(conn, row_id, tags, now);
}

Result<Ok> save_session_tags(std::string_view session_id, const std::vector<PersistedTag>& tags) {
    auto write = Write::begin(session_id, "save session tags");
    if (!write) {
        return err(std::move(write.error()));
    }
    // A failed save returns before the commit below, so its partial changes are not committed.
    if (auto saved = save_session_tags_on(write->conn(), session_id, tags); !saved) {
        return saved;
    }
    if (auto committed = write->commit(); !committed) {
        return errf("commit session tags: {}", committed.error());
    }
    return Ok{};
}

Result<Ok> save_session_tags_on(Connection& conn, std::string_view session_id, const std::vector<PersistedTag>& tags) {
    // The id is checked before anything is deleted or inserted.
    auto row_id = insertable_sid(session_id);
    if (!row_id) {
        return errf("save session tags: {}", row_id.error());
    }
    if (auto replaced = replace_session_tags_on(conn, *row_id, tags, now_secs()); !replaced) {
        return replaced;
    }
    // Runs after the links are replaced. A failure is only logged, so the tags are still saved
    // while the search text may lag behind them.
    if (auto refreshed = refresh_search_text_on(conn, session_id); !refreshed) {
        warn(fmt::format("refresh search_text after save_session_tags: {}", refreshed.error()));
    }
    return Ok{};
}

Result<std::vector<std::pair<std::string, std::uint32_t>>> load_tag_library() {
    auto conn = open();
    if (!conn) {
        return err(std::move(conn.error()));
    }
    // The LEFT JOIN keeps tags that no meeting uses. COUNT(st.id) skips the NULL of such a row and
    // gives 0, where COUNT(*) would give 1.
    auto stmt = conn->prepare(
        "SELECT t.name, COUNT(st.id) AS uses\n"
        "             FROM tags t LEFT JOIN session_tags st ON st.tag_id = t.id\n"
        "             GROUP BY t.id ORDER BY t.created_at;");
    if (!stmt) {
        return errf("prepare tag library: {}", stmt.error());
    }
    std::vector<std::pair<std::string, std::uint32_t>> library;
    auto rows = stmt->each(
        [&] { library.emplace_back(stmt->column_text(0), static_cast<std::uint32_t>(stmt->column_int64(1))); });
    if (!rows) {
        return errf("tag library row: {}", rows.error());
    }
    return library;
}

}  // namespace halvet::db
