/*
 * Stores voiceprints per person and keeps one speaker JSON per meeting and sid. New prints go
 * through enroll_voiceprint_on, which looks up the person, inserts the row, writes the final id
 * and name into the JSON and then prunes the person's older prints. restore_voiceprint sends a
 * full row down the same path, under its old id when that is free. Deleting and loading a full row
 * each come in two forms, one that opens a connection and an "_on" form for callers that hold one.
 */
#include "app/core/store/voiceprints.h"

#include "app/core/store/db.h"
#include "base/json/json.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace halvet::db {

// Sets only "id" and "name" and keeps the other members: person 3 with voiceprint 12 gets the id
// "vp-3-12". Text that doesn't parse to a JSON object gives nullopt, which enroll_voiceprint_on
// takes as a sign to leave the stored text alone.
std::optional<std::string> rewrite_speaker_identity(std::string_view speaker_json, std::int64_t person_id,
                                                    std::int64_t voiceprint_id, std::string_view name) {
    auto value = json::parse(speaker_json);
    if (!value || !value->is_object()) {
        return std::nullopt;
    }
    (*value)["id"] = fmt::format("vp-{}-{}", person_id, voiceprint_id);
    (*value)["name"] = std::string(name);
    return json::write_compact(*value);
}

Result<std::vector<VoiceprintRow>> load_voiceprints(std::string_view model) {
    auto conn = open();
    if (!conn) {
        return err(std::move(conn.error()));
    }
    // Sorted here, newest first and otherwise in row order: SQLite's first sort on a fresh connection sets up a
    // sorter that costs milliseconds, and this runs on the UI thread when a meeting starts.
    auto stmt = conn->prepare("SELECT person_id, speaker, updated_at FROM voiceprints WHERE model = ?1;");
    if (!stmt) {
        return errf("prepare voiceprints: {}", stmt.error());
    }
    if (auto bound = stmt->bind_all(model); !bound) {
        return errf("query voiceprints: {}", bound.error());
    }
    // The time sits beside the row only as a sort key, and is dropped when the rows are moved out
    // below.
    std::vector<std::pair<std::int64_t, VoiceprintRow>> found;
    auto read = stmt->each([&] {
        found.push_back({stmt->column_int64(2), {stmt->column_int64(0), stmt->column_text(1)}});
    });
    if (!read) {
        return errf("voiceprint row: {}", read.error());
    }
    // Must be a stable sort with a strict comparison, so equal times keep the order they were read
    // in: times 5, 9, 5 give 9, then the first 5, then the second.
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<VoiceprintRow> rows;
    rows.reserve(found.size());
    for (auto& [updated_at, row] : found) {
        rows.push_back(std::move(row));
    }
    return rows;
}

Result<std::int64_t> enroll_voiceprint_on(Connection& conn, std::optional<std::int64_t> voiceprint_id,
                                          std::int64_t person_id, std::string_view speaker_json,
                                          std::string_view source, std::int64_t dim, std::string_view model) {
    std::string name;
    {
        // Looking up the name also proves that the person exists before anything is inserted, so
        // an unknown person_id ends here with no row written.
        auto stmt = conn.prepare("SELECT name FROM persons WHERE id = ?1;");
        if (!stmt) {
            return errf("person {} missing: {}", person_id, stmt.error());
        }
        if (auto bound = stmt->bind_all(person_id); !bound) {
            return errf("person {} missing: {}", person_id, bound.error());
        }
        auto row = stmt->step();
        if (!row) {
            return errf("person {} missing: {}", person_id, row.error());
        }
        if (!*row) {
            return errf("person {} missing: {}", person_id, "no such person");
        }
        name = stmt->column_text(0);
    }
    std::int64_t now = now_secs();
    std::int64_t id = 0;
    // A given id is inserted as it is. This is a plain INSERT, so a clash with an existing row is
    // an error and doesn't overwrite that print.
    if (voiceprint_id) {
        auto done = execute(conn,
                            "INSERT INTO voiceprints (id, person_id, speaker, source, dim, model, created_at, "
                            "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7);",
                            *voiceprint_id, person_id, speaker_json, source, dim, model, now);
        if (!done) {
            return errf("enroll voiceprint (id={}): {}", *voiceprint_id, done.error());
        }
        id = *voiceprint_id;
    } else {
        auto done = execute(conn,
                            "INSERT INTO voiceprints (person_id, speaker, source, dim, model, created_at, "
                            "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6);",
                            person_id, speaker_json, source, dim, model, now);
        if (!done) {
            return errf("enroll voiceprint: {}", done.error());
        }
        // Has to be read before another insert on this connection changes it. The rewrite, its
        // error text and the return value depend on it.
        id = conn.last_insert_rowid();
    }
    // This takes a second statement because the JSON contains the row's own id, which for a new
    // print is known only after the insert. If the JSON can't be rewritten, the print stays
    // enrolled with the text it came with.
    if (auto rewritten = rewrite_speaker_identity(speaker_json, person_id, id, name)) {
        if (auto done = execute(conn, "UPDATE voiceprints SET speaker = ?1 WHERE id = ?2;", *rewritten, id); !done) {
            return errf("rewrite voiceprint {}: {}", id, done.error());
        }
    }
    // Runs after the insert so that the new print counts toward the limit. The newest by
    // updated_at stay, and the higher id wins within the same second. With a limit of 3 and times
    // 10, 20, 30 and 40, the print from 10 goes. The model isn't part of the condition, so a
    // person's prints for all models share one limit.
    auto pruned = execute(conn,
                          "DELETE FROM voiceprints WHERE person_id = ?1 AND id NOT IN ( SELECT id FROM voiceprints "
                          "WHERE person_id = ?1 ORDER BY updated_at DESC, id DESC LIMIT ?2);",
                          person_id, kVoiceprintsPerPerson);
    if (!pruned) {
        return errf("prune voiceprints: {}", pruned.error());
    }
    return id;
}

Result<std::int64_t> restore_voiceprint(const FullVoiceprintRow& row) {
    auto conn = open();
    if (!conn) {
        return err(std::move(conn.error()));
    }
    bool taken = false;
    {
        // Checked ahead of the insert so that a taken id leads to a new one instead of a failed
        // restore.
        auto stmt = conn->prepare("SELECT 1 FROM voiceprints WHERE id = ?1;");
        if (!stmt) {
            return errf("check voiceprint id {}: {}", row.id, stmt.error());
        }
        if (auto bound = stmt->bind_all(row.id); !bound) {
            return errf("check voiceprint id {}: {}", row.id, bound.error());
        }
        auto found = stmt->step();
        if (!found) {
            return errf("check voiceprint id {}: {}", row.id, found.error());
        }
        taken = *found;
    }
    std::optional<std::int64_t> id = row.id;
    if (taken) {
        warn(
            fmt::format("restore_voiceprint: id {} unexpectedly taken (person {}) — falling back to a fresh "
                        "autoincrement id",
                        row.id, row.person_id));
        // An empty id selects the branch of enroll_voiceprint_on in which SQLite assigns one. The
        // returned id can therefore differ from row.id, and callers should go on with the returned
        // one.
        id.reset();
    }
    // Enrolling stamps the current time, so a restored print counts as the person's newest in
    // sorting and pruning, whatever its age was before.
    return enroll_voiceprint_on(*conn, id, row.person_id, row.speaker, row.source, row.dim, row.model);
}

Result<Ok> delete_voiceprint(std::int64_t person_id, std::int64_t voiceprint_id) {
    auto conn = open();
    if (!conn) {
        return err(std::move(conn.error()));
    }
    return delete_voiceprint_on(*conn, person_id, voiceprint_id);
}

Result<Ok> delete_voiceprint_on(Connection& conn, std::int64_t person_id, std::int64_t voiceprint_id) {
    // Both ids must match, so a print of another person is not deleted. A pair that matches no row
    // still returns Ok, which makes a repeated delete harmless.
    if (auto done =
            execute(conn, "DELETE FROM voiceprints WHERE id = ?1 AND person_id = ?2;", voiceprint_id, person_id);
        !done) {
        return errf("delete voiceprint {}: {}", voiceprint_id, done.error());
    }
    return Ok{};
}

Result<std::optional<FullVoiceprintRow>> load_full_voiceprint(std::int64_t person_id, std::int64_t voiceprint_id) {
    auto conn = open();
    if (!conn) {
        return err(std::move(conn.error()));
    }
    return load_full_voiceprint_on(*conn, person_id, voiceprint_id);
}

Result<std::optional<FullVoiceprintRow>> load_full_voiceprint_on(Connection& conn, std::int64_t person_id,
                                                                 std::int64_t voiceprint_id) {
    auto stmt = conn.prepare(
        "SELECT person_id, speaker, source, dim, model FROM voiceprints WHERE id = ?1 AND person_id = ?2;");
    if (!stmt) {
        return errf("load voiceprint {}: {}", voiceprint_id, stmt.error());
    }
    if (auto bound = stmt->bind_all(voiceprint_id, person_id); !bound) {
        return errf("load voiceprint {}: {}", voiceprint_id, bound.error());
    }
    auto row = stmt->step();
    if (!row) {
        return errf("load voiceprint {}: {}", voiceprint_id, row.error());
    }
    // No match is a normal result and comes back as an empty optional, so callers can tell it from
    // a failed query.
    if (!*row) {
        return std::optional<FullVoiceprintRow>();
    }
    // The fields are filled by position. The id comes from the argument, as the query has already
    // matched on it, so column 0 is the person.
    return std::optional<FullVoiceprintRow>(FullVoiceprintRow{voiceprint_id, stmt->column_int64(0),
                                                              stmt->column_text(1), stmt->column_text(2),
                                                              stmt->column_int64(3), stmt->column_text(4)});
}

Result<Ok> upsert_speaker_embedding_on(Connection& conn, std::int64_t session_row_id, std::string_view sid,
                                       std::string_view speaker_json) {
    // On a second write for the same meeting and sid, only speaker and updated_at change and
    // created_at keeps its first value. SQLite accepts this conflict target only if a unique index
    // covers exactly session_id and sid.
    auto done = execute(conn,
                        "INSERT INTO speaker_embeddings (session_id, sid, speaker, created_at, updated_at)\n"
                        "         VALUES (?1, ?2, ?3, ?4, ?4)\n"
                        "         ON CONFLICT(session_id, sid) DO UPDATE SET\n"
                        "             speaker = excluded.speaker, updated_at = excluded.updated_at;",
                        session_row_id, sid, speaker_json, now_secs());
    if (!done) {
        return errf("upsert session speaker embedding: {}", done.error());
    }
    return Ok{};
}

}  // namespace halvet::db
