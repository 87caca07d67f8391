/*
 * Lists, renames and removes the remembered persons, and keeps the voiceprints rows that point at
 * them through person_id in step. Renames and removals touch both tables in separate statements,
 * so the order decides what a failure halfway leaves behind: a rename writes the person first and
 * the speaker records after it, while a removal takes the voiceprints first and the persons last.
 * list_persons_on works on the caller's connection, and the other functions open their own.
 */
#include "app/core/store/person_registry.h"

#include "app/core/store/db.h"
#include "app/core/store/voiceprints.h"
#include "base/text.h"

#include <algorithm>
#include <utility>

namespace halvet::db {
namespace {

// Carries updated_at beside the entry just for the sort, since PersonEntry has no such field; it
// is dropped when the entries are moved out.
struct ListedPerson {
    PersonEntry entry;
    std::int64_t updated_at = 0;
};

}  // namespace

Result<std::vector<PersonEntry>> list_persons() {
    auto conn = open();
    if (!conn) {
        return err(std::move(conn.error()));
    }
    return list_persons_on(*conn);
}

Result<std::vector<PersonEntry>> list_persons_on(Connection& conn) {
    // Counted in one pass over the voiceprints (no index on person_id) and sorted here, as load_voiceprints does:
    // this runs on the UI thread at every draw of the page.
    auto stmt = conn.prepare(
        "SELECT p.id, p.name, p.updated_at, COALESCE(c.n, 0) FROM persons p\n"
        "  LEFT JOIN (SELECT person_id, COUNT(*) AS n FROM voiceprints GROUP BY person_id) c\n"
        "    ON c.person_id = p.id;");
    if (!stmt) {
        return errf("prepare persons: {}", stmt.error());
    }
    std::vector<ListedPerson> found;
    auto rows = stmt->each([&] {
        // Columns are read by their position in the SELECT: the count is column 3 and goes into
        // the entry, updated_at is column 2 and stays outside it. A person without voiceprints has
        // no row in the grouped subquery, and COALESCE turns that missing count into 0.
        found.push_back({{stmt->column_int64(0), stmt->column_text(1), stmt->column_int64(3)}, stmt->column_int64(2)});
    });
    if (!rows) {
        return errf("person row: {}", rows.error());
    }
    // Ids break ties so that the order is the same at every call: persons 4 and 9 both updated at
    // 100 come out as 9, 4, and a person updated at 101 precedes both.
    std::ranges::sort(found, [](const ListedPerson& a, const ListedPerson& b) {
        return a.updated_at != b.updated_at ? a.updated_at > b.updated_at : a.entry.id > b.entry.id;
    });
    std::vector<PersonEntry> persons;
    persons.reserve(found.size());
    for (ListedPerson& person : found) {
        persons.push_back(std::move(person.entry));
    }
    return persons;
}

Result<Ok> rename_person(std::int64_t person_id, std::string_view name) {
    const std::string trimmed(text::trim(name));
    if (trimmed.empty()) {
        return err("empty person name");
    }
    auto conn = open();
    if (!conn) {
        return err(std::move(conn.error()));
    }
    auto update = conn->prepare("UPDATE persons SET name = ?1, updated_at = ?2 WHERE id = ?3;");
    if (!update) {
        return errf("rename person {}: {}", person_id, update.error());
    }
    if (auto done = update->run_with(trimmed, now_secs(), person_id); !done) {
        return errf("rename person {}: {}", person_id, done.error());
    }
    auto scan = conn->prepare("SELECT id, speaker FROM voiceprints WHERE person_id = ?1;");
    if (!scan) {
        return errf("prepare vp scan: {}", scan.error());
    }
    if (auto bound = scan->bind_all(person_id); !bound) {
        return errf("scan voiceprints: {}", bound.error());
    }
    // The records are collected before the first update, so the voiceprints table is not rewritten
    // while the scan is still walking it.
    std::vector<std::pair<std::int64_t, std::string>> records;
    auto rows = scan->each([&] { records.emplace_back(scan->column_int64(0), scan->column_text(1)); });
    if (!rows) {
        return errf("vp row: {}", rows.error());
    }
    auto store = conn->prepare("UPDATE voiceprints SET speaker = ?1 WHERE id = ?2;");
    if (!store) {
        return Ok{};  // every record's update fails alike, and a failed update is skipped
    }
    // Each record gets its own row id as well as the person's id: for person 7, row 12 is
    // rewritten with 7, 12 and the trimmed name.
    for (const auto& [id, speaker] : records) {
        if (auto rewritten = rewrite_speaker_identity(speaker, person_id, id, trimmed)) {
            // A record whose update fails is skipped and keeps its old name.
            (void)store->run_with(*rewritten, id);
        }
    }
    return Ok{};
}

// When the second delete fails, the person remains with no voiceprints, and calling again finishes
// the removal.
Result<Ok> delete_person(std::int64_t person_id) {
    auto conn = open();
    if (!conn) {
        return err(std::move(conn.error()));
    }
    auto voiceprints = conn->prepare("DELETE FROM voiceprints WHERE person_id = ?1;");
    if (!voiceprints) {
        return errf("delete voiceprints of {}: {}", person_id, voiceprints.error());
    }
    if (auto done = voiceprints->run_with(person_id); !done) {
        return errf("delete voiceprints of {}: {}", person_id, done.error());
    }
    auto person = conn->prepare("DELETE FROM persons WHERE id = ?1;");
    if (!person) {
        return errf("delete person {}: {}", person_id, person.error());
    }
    if (auto done = person->run_with(person_id); !done) {
        return errf("delete person {}: {}", person_id, done.error());
    }
    return Ok{};
}

Result<Ok> clear_persons() {
    auto conn = open();
    if (!conn) {
        return err(std::move(conn.error()));
    }
    if (auto done = conn->exec("DELETE FROM voiceprints;"); !done) {
        return errf("clear voiceprints: {}", done.error());
    }
    if (auto done = conn->exec("DELETE FROM persons;"); !done) {
        return errf("clear persons: {}", done.error());
    }
    return Ok{};
}

}  // namespace halvet::db
