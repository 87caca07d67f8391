#include "app/core/store/sessions.h"

#include "app/core/store/db.h"
#include "app/core/store/search.h"
#include "app/core/store/tags.h"
#include "app/core/store/turns.h"
#include "base/thread.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <thread>
#include <tuple>
#include <type_traits>
#include <unordered_set>

namespace halvet::db {

Result<std::optional<PersistedSession>> load_session(std::string_view session_id) {
    auto conn = open();
    if (!conn) {
        return err(std::move(conn.error()));
    }
    return load_session_on(*conn, session_id);
}

Result<std::optional<PersistedSession>> load_session_on(Connection& conn, std::string_view session_id) {
    auto stmt = conn.prepare("SELECT data, search_text FROM sessions WHERE id = ?1;");
    if (!stmt) {
        return errf("prepare load session: {}", stmt.error());
    }
    if (auto bound = stmt->bind_all(sid_i64(session_id)); !bound) {
        return errf("load session {}: {}", session_id, bound.error());
    }
    auto row = stmt->step();
    if (!row) {
        return errf("load session {}: {}", session_id, row.error());
    }
    if (!*row) {
        return std::optional<PersistedSession>();
    }
    auto record = json::read<PersistedSession>(stmt->column_text(0));
    if (!record) {
        return errf("decode session {}: {}", session_id, record.error());
    }
    record->id = std::string(session_id);
    record->search_text = stmt->column_text(1);
    if (auto tags = load_session_tags_on(conn, session_id); tags && !tags->empty()) {
        record->tags.clear();
        for (auto& tag : *tags) {
            record->tags.push_back(std::move(tag.name));
        }
    }
    return std::optional<PersistedSession>(std::move(*record));
}

Result<Ok> save_session(const PersistedSession& record) {
    auto write = Write::begin();
    if (!write) {
        return err(std::move(write.error()));
    }
    // A save that matches no row (the meeting was deleted meanwhile) changes nothing and still succeeds.
    if (auto saved = save_session_on(write->conn(), record); !saved) {
        return err(std::move(saved.error()));
    }
    if (auto committed = write->commit(); !committed) {
        return errf("save session {}: {}", record.id, committed.error());
    }
    return Ok{};
}

Result<std::int64_t> insert_session(const PersistedSession& record, std::int64_t now) {
    auto conn = open();
    if (!conn) {
        return err(std::move(conn.error()));
    }
    std::string text = json::write_compact(record);
    auto done =
        execute(*conn, "INSERT INTO sessions (title, date, data, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5);",
                record.title, record.date, text, now, now);
    if (!done) {
        return errf("create session: {}", done.error());
    }
    return conn->last_insert_rowid();
}

Result<Ok> save_session_keeping_products(PersistedSession record) {
    const std::string id = record.id;
    auto edited = edit_session(id, [&record](PersistedSession& stored) {
        SessionProducts products = std::move(stored.products);
        stored = std::move(record);
        stored.products = std::move(products);
    });
    if (!edited) {
        return err(std::move(edited.error()));
    }
    return Ok{};
}

Result<bool> edit_session(std::string_view session_id, const SessionEdit& edit) {
    auto write = Write::begin();
    if (!write) {
        return err(std::move(write.error()));
    }
    auto stored = load_session_on(write->conn(), session_id);
    if (!stored) {
        return err(std::move(stored.error()));
    }
    if (!*stored) {
        return false;
    }
    edit(**stored);
    (*stored)->id = std::string(session_id);
    auto saved = save_session_on(write->conn(), **stored);
    if (!saved) {
        return err(std::move(saved.error()));
    }
    if (auto committed = write->commit(); !committed) {
        return errf("save session {}: {}", session_id, committed.error());
    }
    return true;
}

void edit_session_or_warn(const SessionEditor& editor, std::string_view session_id, const SessionEdit& edit,
                          LogSink& log, std::string_view target, std::string_view what) {
    if (auto saved = editor(session_id, edit); !saved) {
        log_to(log, LogLevel::Warn, target, "{}: {}", what, saved.error());
    }
}

Result<bool> save_session_on(Connection& conn, const PersistedSession& record) {
    // The tag links are the source of truth: a record saved with other tag names changes the links too, in the
    // same transaction, instead of being reverted to the old links at the next load.
    std::string text = json::write_compact(record);
    std::int64_t now = now_secs();
    std::int64_t row_id = sid_i64(record.id);
    auto done = execute(conn, "UPDATE sessions SET title = ?1, date = ?2, data = ?3, updated_at = ?4 WHERE id = ?5;",
                        record.title, record.date, text, now, row_id);
    if (!done) {
        return errf("save session {}: {}", record.id, done.error());
    }
    if (conn.changes() == 0) {
        return false;
    }
    if (auto synced = sync_tag_links_on(conn, row_id, record.tags, now); !synced) {
        return errf("save session {}: {}", record.id, synced.error());
    }
    if (auto refreshed = refresh_search_text_on(conn, record.id); !refreshed) {
        warn(fmt::format("refresh search_text after save_session: {}", refreshed.error()));
    }
    return true;
}

namespace {

std::vector<std::string> speaker_names_on(Connection& conn, std::int64_t row_id) {
    std::vector<std::string> names;
    auto stmt = conn.prepare("SELECT name FROM speakers WHERE session_id = ?1 ORDER BY label;");
    if (!stmt || !stmt->bind_all(row_id)) {
        return names;
    }
    for (;;) {
        // A row that cannot be stepped ends the list as if it were the last: the names are only a search aid.
        auto row = stmt->step();
        if (!row || !*row) {
            break;
        }
        names.push_back(stmt->column_text(0));
    }
    return names;
}

// Meetings whose search text is still empty, through the partial index that holds only those: the texts of the
// others are never read.
Result<std::unordered_set<std::int64_t>> ids_without_search_text_on(Connection& conn) {
    std::unordered_set<std::int64_t> ids;
    auto stmt = conn.prepare("SELECT id FROM sessions WHERE search_text = '';");
    if (!stmt) {
        return errf("prepare: {}", stmt.error());
    }
    if (auto rows = stmt->each([&] { ids.insert(stmt->column_int64(0)); }); !rows) {
        return errf("row: {}", rows.error());
    }
    return ids;
}

}  // namespace

namespace {

// Below this many meetings per reader a list is read on one thread: starting a reader would cost more than it saves.
constexpr std::size_t kMinRowsPerListStretch = 1000;
constexpr std::size_t kMaxListReaders = 4;

// Links replace the record's tag names; a meeting without links gets them written from its names.
template <typename Entry>
void repair_tags(Entry& record, std::int64_t row_id, const Result<std::vector<SessionTagName>>& links) {
    if (!links) {
        warn(fmt::format("load session tags {}: {}", record.id, links.error()));
        return;
    }
    auto found = std::ranges::equal_range(*links, row_id, {}, &SessionTagName::session_id);
    if (!found.empty()) {
        record.tags.clear();
        for (const auto& link : found) {
            record.tags.push_back(link.name);
        }
    } else if (!record.tags.empty()) {
        std::vector<PersistedTag> backfill;
        for (const auto& name : record.tags) {
            backfill.push_back({name, "manual", 1.0f});
        }
        if (auto saved = save_session_tags(record.id, backfill); !saved) {
            warn(fmt::format("backfill session tags {}: {}", record.id, saved.error()));
        }
    }
}

void fill_search_text(Connection& conn, const PersistedSession& record, std::int64_t row_id) {
    std::vector<Turn> turns;
    if (auto loaded = load_turns_on(conn, record.id, SegmentationMode::Translation)) {
        turns = std::move(*loaded);
    }
    const std::string text = build_search_text(record, turns, speaker_names_on(conn, row_id));
    // Only a cache of the row: when it cannot be stored it is built again on the next read.
    std::ignore = execute(conn, "UPDATE sessions SET search_text = ?1 WHERE id = ?2;", text, row_id);
}

Result<PersistedSession> read_entry(std::string_view data, json::Document& doc, std::type_identity<PersistedSession>) {
    return json::read<PersistedSession>(data, doc);
}

Result<ListedSession> read_entry(std::string_view data, json::Document& doc, std::type_identity<ListedSession>) {
    return ListedSession::read(data, doc);
}

// The list's order: newest first, meetings created in the same second by id.
struct ListKey {
    std::int64_t created_at = 0;
    std::int64_t id = 0;
};

// The order keys of every meeting; the created_at index alone answers, so no record is read.
Result<std::vector<ListKey>> list_keys_on(Connection& conn) {
    std::vector<ListKey> keys;
    auto stmt = conn.prepare("SELECT created_at, id FROM sessions ORDER BY created_at DESC, id;");
    if (!stmt) {
        return errf("prepare: {}", stmt.error());
    }
    if (auto rows = stmt->each([&] { keys.push_back({stmt->column_int64(0), stmt->column_int64(1)}); }); !rows) {
        return errf("row: {}", rows.error());
    }
    return keys;
}

// A stretch of the list from `first` to `last`, both included.
struct ListStretch {
    ListKey first;
    ListKey last;
};

// Splits the list into stretches of about equal rows, one per reader, each at least kMinRowsPerListStretch long.
std::vector<ListStretch> list_stretches(const std::vector<ListKey>& keys, std::size_t readers) {
    const std::size_t count = std::max<std::size_t>(1, std::min(readers, keys.size() / kMinRowsPerListStretch));
    std::vector<ListStretch> stretches;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t begin = keys.size() * i / count;
        const std::size_t end = keys.size() * (i + 1) / count;
        if (begin < end) {
            stretches.push_back({keys[begin], keys[end - 1]});
        }
    }
    return stretches;
}

// A row as a reader leaves it: the record's text is kept only for a listed meeting whose search text must be built
// from it.
template <typename Entry>
struct ListedRow {
    std::int64_t id = 0;
    Result<Entry> entry;
    std::string data;
};

// Reads and decodes one stretch in list order (the whole list without one).
template <typename Entry>
Result<std::vector<ListedRow<Entry>>> read_stretch_on(Connection& conn, const std::optional<ListStretch>& stretch,
                                                      const std::unordered_set<std::int64_t>& unsearchable) {
    // The created_at index gives the order without a sort, and only the id and the record are read: the search
    // text, tens of kilobytes per meeting and stored after the record, stays on disk.
    auto stmt = conn.prepare(stretch ? "SELECT id, data FROM sessions WHERE created_at <= ?1 AND created_at >= ?3 "
                                       "AND (created_at < ?1 OR id >= ?2) AND (created_at > ?3 OR id <= ?4) "
                                       "ORDER BY created_at DESC, id;"
                                     : "SELECT id, data FROM sessions ORDER BY created_at DESC, id;");
    if (!stmt) {
        return errf("prepare: {}", stmt.error());
    }
    if (stretch) {
        if (auto bound = stmt->bind_all(stretch->first.created_at, stretch->first.id, stretch->last.created_at,
                                        stretch->last.id);
            !bound) {
            return errf("query: {}", bound.error());
        }
    } else if (stmt->parameter_count() != 0) {
        return errf("query: {}", "unexpected parameters");
    }
    std::vector<ListedRow<Entry>> rows;
    // One parse tape for every row: it grows to the largest record and is then reused.
    json::Document doc;
    auto walked = stmt->each([&] {
        const std::int64_t row_id = stmt->column_int64(0);
        std::string data = stmt->column_text(1);
        ListedRow<Entry> row{row_id, read_entry(data, doc, std::type_identity<Entry>{}), {}};
        if (std::is_same_v<Entry, ListedSession> && row.entry && unsearchable.contains(row_id)) {
            row.data = std::move(data);
        }
        rows.push_back(std::move(row));
    });
    if (!walked) {
        return errf("row: {}", walked.error());
    }
    return rows;
}

// Long lists are read in stretches on a few threads, each with a connection of its own, since reading and decoding
// the records is most of the list's cost; the stretches come back in list order.
template <typename Entry>
Result<std::vector<ListedRow<Entry>>> read_rows_on(Connection& conn,
                                                   const std::unordered_set<std::int64_t>& unsearchable) {
    const unsigned cores = std::thread::hardware_concurrency();
    const std::size_t readers = std::min<std::size_t>(kMaxListReaders, cores == 0 ? 1 : cores);
    std::vector<ListStretch> stretches;
    if (readers > 1) {
        auto keys = list_keys_on(conn);
        if (!keys) {
            return err(std::move(keys.error()));
        }
        stretches = list_stretches(*keys, readers);
    }
    if (stretches.size() <= 1) {
        return read_stretch_on<Entry>(conn, std::nullopt, unsearchable);
    }
    std::vector<std::optional<Result<std::vector<ListedRow<Entry>>>>> read(stretches.size());
    std::vector<NamedThread> workers;
    for (std::size_t i = 1; i < stretches.size(); ++i) {
        auto worker = NamedThread::spawn("meeting-list-read", [&, i] {
            auto own = open();
            read[i] = own ? read_stretch_on<Entry>(*own, stretches[i], unsearchable) : err(std::move(own.error()));
        });
        if (worker) {
            workers.push_back(std::move(*worker));
        }
    }
    read[0] = read_stretch_on<Entry>(conn, stretches[0], unsearchable);
    for (auto& worker : workers) {
        worker.join();
    }
    std::vector<ListedRow<Entry>> rows;
    for (std::size_t i = 0; i < stretches.size(); ++i) {
        // A stretch whose thread could not start is read here.
        auto part = read[i] ? std::move(*read[i]) : read_stretch_on<Entry>(conn, stretches[i], unsearchable);
        if (!part) {
            return err(std::move(part.error()));
        }
        std::ranges::move(*part, std::back_inserter(rows));
    }
    return rows;
}

// Every readable meeting, newest first, as whole records or as list entries; both repair the same stored data.
template <typename Entry>
Result<std::vector<Entry>> load_all() {
    auto conn = open();
    if (!conn) {
        return err(std::move(conn.error()));
    }
    auto unsearchable = ids_without_search_text_on(*conn);
    if (!unsearchable) {
        return err(std::move(unsearchable.error()));
    }
    auto rows = read_rows_on<Entry>(*conn, *unsearchable);
    if (!rows) {
        return err(std::move(rows.error()));
    }
    std::vector<Entry> records;
    records.reserve(rows->size());
    // A listed meeting whose search text is still empty keeps its record's text: the text is built from the whole
    // record, decoded only for those.
    std::map<std::int64_t, std::string> unsearchable_data;
    for (auto& row : *rows) {
        if (!row.entry) {
            warn(fmt::format("skip unreadable session row: {}", row.entry.error()));
            continue;
        }
        row.entry->id = std::to_string(row.id);
        records.push_back(std::move(*row.entry));
        if (!row.data.empty()) {
            unsearchable_data.emplace(row.id, std::move(row.data));
        }
    }
    // All links in one query: the list is read on every reload and must stay fast with thousands of meetings.
    auto links = load_all_session_tag_names_on(*conn);
    for (auto& record : records) {
        std::int64_t row_id = sid_i64(record.id);
        repair_tags(record, row_id, links);
        if (!unsearchable->contains(row_id)) {
            continue;
        }
        if constexpr (std::is_same_v<Entry, ListedSession>) {
            // The list read accepted this text, so the whole read does too.
            auto whole = json::read<PersistedSession>(unsearchable_data[row_id]);
            if (whole) {
                whole->id = record.id;
                whole->tags = record.tags;
                fill_search_text(*conn, *whole, row_id);
            }
        } else {
            fill_search_text(*conn, record, row_id);
        }
    }
    return records;
}

}  // namespace

Result<std::vector<PersistedSession>> load_sessions() {
    return load_all<PersistedSession>();
}

Result<std::vector<ListedSession>> load_session_list() {
    return load_all<ListedSession>();
}

}  // namespace halvet::db
