// Deleting a meeting on a real database file and a temporary home: all its rows in one transaction, the rows of
// other meetings and scopes kept, and the rules for each audio folder.
#include "app/core/store/deletion.h"

#include "app/core/store/audio_dirs.h"
#include "app/core/store/db.h"
#include "app/core/tests/store_home_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace halvet::db {
namespace {

namespace fs = std::filesystem;

// Every table keyed by meeting, in the order the deletion clears them (sessions itself last, keyed by id).
const std::vector<std::string> kMeetingTables = {
    "chat_messages",
    "chat_qa",
    "chat_threads",
    "session_tags",
    "turns",
    "speaker_timelines",
    "transcript_timing_anchors",
    "speaker_cannot_links",
    "speaker_overrides",
    "speaker_attributions",
    "final_session_reconciliation_inputs",
    "final_session_reconciliations",
    "speaker_alias_backfill_candidates",
    "speakers",
    "speaker_roster_versions",
    "speaker_embeddings",
    "recordings",
    "owed_extractions",
    "live_speaker_checkpoints",
};

// Fills each meeting table from the live schema and counts rows per table, so the tests can
// compare whole snapshots from before and after a deletion.
class DeletionTest : public test::StoreHomeTest {
protected:
    // One row in `table` for the meeting row id: NOT NULL columns without a default get a distinct filler.
    void fill(db::Connection& c, const std::string& table, std::int64_t session_row) {
        // The columns are read from the database, so a new required column gets a value without a
        // change here. notnull is quoted because it is also an SQL keyword.
        auto info = c.prepare("SELECT name, type, \"notnull\", dflt_value IS NOT NULL, pk FROM pragma_table_info(?1);");
        ASSERT_TRUE(info.has_value()) << info.error();
        ASSERT_TRUE(info->bind_all(table).has_value());
        std::vector<std::string> names;
        std::vector<std::string> values;
        while (true) {
            auto row = info->step();
            ASSERT_TRUE(row.has_value()) << row.error();
            if (!*row) {
                break;
            }
            std::string name = info->column_text(0);
            std::string type = info->column_text(1);
            // Primary key columns are not counted as required, which leaves an integer key for
            // SQLite to assign. session_id is matched by name first, so it is written even where
            // it is part of the key or may be NULL.
            bool required = info->column_int64(2) != 0 && info->column_int64(3) == 0 && info->column_int64(4) == 0;
            if (name == "session_id") {
                names.push_back(name);
                values.push_back(std::to_string(session_row));
            } else if (required) {
                names.push_back(name);
                // The counter runs on through the whole test and is never reset, so repeated calls
                // do not collide in UNIQUE columns. Any type other than TEXT gets a bare number.
                values.push_back(type == "TEXT" ? "'f" + std::to_string(++m_filler) + "'" : std::to_string(++m_filler));
            }
        }
        std::string sql = "INSERT INTO " + table + " (";
        for (std::size_t i = 0; i < names.size(); ++i) {
            sql += (i ? ", " : "") + names[i];
        }
        sql += ") VALUES (";
        for (std::size_t i = 0; i < values.size(); ++i) {
            sql += (i ? ", " : "") + values[i];
        }
        exec(c, sql + ");");
    }

    std::int64_t add_meeting(db::Connection& c) {
        exec(c, "INSERT INTO sessions (title, date, data, created_at, updated_at) VALUES ('t', 'd', '{}', 1, 1);");
        // Read at once, because each insert made by fill() moves the last row id on.
        std::int64_t row = c.last_insert_rowid();
        for (const auto& table : kMeetingTables) {
            if (table != "speaker_roster_versions") {  // the speaker triggers make it
                fill(c, table, row);
            }
        }
        return row;
    }

    // Also works for the negative chat scopes, where sessions and the tables not filled for that
    // scope simply count 0. Maps compare as a whole, so one EXPECT_EQ covers every table.
    std::map<std::string, std::int64_t> counts(db::Connection& c, std::int64_t row) {
        std::map<std::string, std::int64_t> out;
        for (const auto& table : kMeetingTables) {
            out[table] = scalar(c, "SELECT COUNT(*) FROM " + table + " WHERE session_id = " + std::to_string(row));
        }
        out["sessions"] = scalar(c, "SELECT COUNT(*) FROM sessions WHERE id = " + std::to_string(row));
        return out;
    }

    // These rows belong to no single meeting, so the whole table is counted.
    std::map<std::string, std::int64_t> shared_counts(db::Connection& c) {
        std::map<std::string, std::int64_t> out;
        for (std::string table : {"tags", "persons", "voiceprints"}) {
            out[table] = scalar(c, "SELECT COUNT(*) FROM " + table);
        }
        return out;
    }

    static void make_file(const fs::path& path) {
        // Opening a stream for writing creates the file but not its folders.
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "x";
    }

    bool warned(std::string_view part) const {
        auto lines = warnings();
        return std::ranges::any_of(lines, [&](const std::string& l) { return l.find(part) != std::string::npos; });
    }

    int m_filler = 0;
};

TEST_F(DeletionTest, RemovesEveryRowOfTheMeetingOnly) {
    auto c = conn();
    std::int64_t gone = add_meeting(c);
    std::int64_t kept = add_meeting(c);
    for (std::string table : {"chat_threads", "chat_messages", "chat_qa"}) {
        fill(c, table, -1);  // the all-meetings chat scope
        fill(c, table, -5);  // a series scope
    }
    for (std::string table : {"tags", "persons", "voiceprints"}) {
        // The 0 is used only if the table has a session_id column; otherwise fill() ignores it.
        fill(c, table, 0);
    }
    auto kept_before = counts(c, kept);
    auto all_scope_before = counts(c, -1);
    auto shared_before = shared_counts(c);
    // Each table has to start with a row, or finding none after the deletion would prove nothing.
    // This also confirms that the triggers made the roster version row.
    for (const auto& [table, n] : counts(c, gone)) {
        EXPECT_GT(n, 0) << table;
    }

    auto done = delete_session_with_audio_scope(std::to_string(gone), true);
    ASSERT_TRUE(done.has_value()) << done.error();

    for (const auto& [table, n] : counts(c, gone)) {
        EXPECT_EQ(n, 0) << table;
    }
    EXPECT_EQ(counts(c, kept), kept_before);
    EXPECT_EQ(counts(c, -1), all_scope_before);
    // fill() put exactly one thread in the series scope, and it has to survive like those of the
    // other scope.
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM chat_threads WHERE session_id = -5"), 1);
    EXPECT_EQ(shared_counts(c), shared_before);

    // A meeting with no rows in most tables, or none at all, deletes without error.
    EXPECT_TRUE(delete_session_with_audio_scope(std::to_string(gone), true).has_value());
}

TEST_F(DeletionTest, AFailingStatementRollsEverythingBack) {
    auto c = conn();
    std::int64_t row = add_meeting(c);
    // Speakers are cleared well after the chat tables and turns, so several deletes have already
    // succeeded when this one fails. RAISE(ABORT) undoes only its own statement and leaves the
    // transaction open, so the earlier rows come back only if the deletion rolls back.
    exec(c, "CREATE TRIGGER hold_speakers BEFORE DELETE ON speakers BEGIN SELECT RAISE(ABORT, 'held'); END;");
    auto before = counts(c, row);

    auto done = delete_session_with_audio_scope(std::to_string(row), true);
    ASSERT_FALSE(done.has_value());
    // The error names the failing step and the meeting, then gives SQLite's message, here the text
    // raised by the trigger.
    EXPECT_EQ(done.error(), "delete session speakers " + std::to_string(row) + ": held");
    EXPECT_EQ(counts(c, row), before);
}

TEST_F(DeletionTest, RefusedIdsTouchNothing) {
    auto c = conn();
    // "-1" is a well-formed id that the check for writers accepts, so only the deletion's own
    // refusal keeps the chat of all meetings.
    for (std::string table : {"chat_threads", "chat_messages", "chat_qa"}) {
        fill(c, table, -1);
    }
    // Joined to a folder path, an empty id names the folder of all managed meetings, and ".."
    // climbs above it. This file would be lost with either.
    make_file(m_data_dir / "managed-sessions" / "keep.txt");
    // Meeting 1 stands for the ids that come close to it: "+1" reads as 1, and "1/.." passes
    // through its folder.
    make_file(m_data_dir / "sessions" / "1" / "self.flac");
    // Folders in Documents are matched by "#" and the id at the end of the name, so an empty id
    // would match this one.
    make_file(m_documents / "x #" / "self.flac");
    for (std::string_view id : {"-1", "", "..", "0", "007", "+1", "1/..", "abc"}) {
        auto done = delete_session_with_audio_scope(id, true);
        EXPECT_FALSE(done.has_value()) << id;
    }
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM chat_messages WHERE session_id = -1"), 1);
    EXPECT_TRUE(fs::exists(m_data_dir / "managed-sessions" / "keep.txt"));
    EXPECT_TRUE(fs::exists(m_data_dir / "sessions" / "1" / "self.flac"));
    EXPECT_TRUE(fs::exists(m_documents / "x #" / "self.flac"));
}

TEST_F(DeletionTest, AudioFolderRules) {
    // app_data lists the places in the data folder that get a folder for the meeting, and
    // include_documents is passed straight to the deletion. The last two fields say what must
    // remain in Documents.
    struct Case {
        std::string name;
        std::vector<std::string> app_data;   // places holding a folder
        std::vector<std::string> documents;  // files in the Documents folder
        bool include_documents;
        bool documents_folder_left;
        std::vector<std::string> documents_files_left;
    };
    // A managed or private folder protects the copy in Documents, while one under sessions does
    // not. Without that protection, and with include_documents set, the known audio files and
    // their .tmp and .part leftovers go, and the folder itself goes only if nothing else is in it.
    // In the foreign-file case self.flac is deleted, but notes.txt keeps the folder.
    const std::vector<Case> cases = {
        {"managed keeps documents", {"managed-sessions", "private-sessions"}, {"self.flac"}, true, true, {"self.flac"}},
        {"private keeps documents", {"private-sessions"}, {"self.flac"}, true, true, {"self.flac"}},
        {"documents only",
         {"sessions"},
         {"self.flac", "peer_tts.flac", "peer.flac.tmp", "self.flac.part", "extra.flac.part"},
         true,
         false,
         {}},
        {"foreign file stays", {}, {"self.flac", "notes.txt"}, true, true, {"notes.txt"}},
        {"other callers keep documents", {}, {"self.flac"}, false, true, {"self.flac"}},
    };
    for (const auto& test_case : cases) {
        auto c = conn();
        // Each case gets a new meeting and so a new id, which keeps folders left by earlier cases
        // from matching.
        exec(c, "INSERT INTO sessions (title, date, data, created_at, updated_at) VALUES ('t', 'd', '{}', 1, 1);");
        std::string id = std::to_string(c.last_insert_rowid());
        for (const auto& place : test_case.app_data) {
            make_file(m_data_dir / place / id / "self.flac");
        }
        fs::path documents = m_documents / ("2026-12-12 Weekly #" + id);
        for (const auto& file : test_case.documents) {
            make_file(documents / file);
        }

        auto done = delete_session_with_audio_scope(id, test_case.include_documents);
        ASSERT_TRUE(done.has_value()) << test_case.name << ": " << done.error();
        for (const auto& place : test_case.app_data) {
            EXPECT_FALSE(fs::exists(m_data_dir / place / id)) << test_case.name << " " << place;
            // Only the meeting's own folder may go; the place that holds the folders of other
            // meetings stays.
            EXPECT_TRUE(fs::is_directory(m_data_dir / place)) << test_case.name << " " << place;
        }
        EXPECT_EQ(fs::exists(documents), test_case.documents_folder_left) << test_case.name;
        // Listing a missing folder would throw, so the files are read only where the folder is
        // expected to stay.
        if (test_case.documents_folder_left) {
            std::vector<std::string> left;
            for (const auto& entry : fs::directory_iterator(documents)) {
                left.push_back(entry.path().filename().string());
            }
            // Directory order is unspecified, so the names are sorted before the comparison.
            std::ranges::sort(left);
            EXPECT_EQ(left, test_case.documents_files_left) << test_case.name;
        }
    }
    // Checked once after the loop, so a warning from any of the cases satisfies it. The text stops
    // at the Documents root, which leaves the meeting's folder name open.
    EXPECT_TRUE(warned("delete audio dir " + m_documents.string()));

    // A link in the Documents root named like the meeting's folder leaves what it points at alone.
    auto c = conn();
    exec(c, "INSERT INTO sessions (title, date, data, created_at, updated_at) VALUES ('t', 'd', '{}', 1, 1);");
    std::string id = std::to_string(c.last_insert_rowid());
    // self.flac is a name the deletion removes from a real folder, so its survival shows that the
    // link was not followed.
    make_file(m_root / "elsewhere" / "self.flac");
    fs::create_directory_symlink(m_root / "elsewhere", m_documents / ("2026-12-12 Linked #" + id));
    // Meeting the link is not an error: the deletion as a whole still has to succeed.
    ASSERT_TRUE(delete_session_with_audio_scope(id, true).has_value());
    EXPECT_TRUE(fs::exists(m_root / "elsewhere" / "self.flac"));
}

}  // namespace
}  // namespace halvet::db
