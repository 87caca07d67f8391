// Upgrading a legacy database: additive columns, the tag-name clean-up and the move of voice profiles to
// persons; a migration that fails leaves its version behind and runs again at the next open.
#include "app/core/store/db.h"
#include "app/core/store/schema.h"
#include "app/core/store/sqlite.h"
#include "app/core/tests/store/test_support.h"
#include "testing/test_paths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

namespace halvet::db {
namespace {

class StoreMigrationTest : public test::StoreTest {
protected:
    // Builds the legacy file from the checked-in script, without going through db::open.
    void build_legacy(std::initializer_list<const char*> extra_sql = {}) {
        std::ifstream in(testing::fixture_dir() / "store" / "legacy_v0.sql");
        ASSERT_TRUE(in.good());
        std::stringstream script;
        script << in.rdbuf();
        std::filesystem::create_directories(m_data_dir);
        auto raw = Connection::open(db_path().string(), 0x6 /* read-write | create */);
        ASSERT_TRUE(raw.has_value()) << raw.error();
        exec(*raw, script.str());
        for (const char* sql : extra_sql) {
            exec(*raw, sql);
        }
        ASSERT_EQ(user_version(*raw), 0);
    }

    std::vector<std::string> rows(Connection& c, const std::string& sql) {
        std::vector<std::string> out;
        auto stmt = c.prepare(sql);
        EXPECT_TRUE(stmt.has_value()) << stmt.error();
        while (stmt) {
            auto row = stmt->step();
            if (!row || !*row) {
                break;
            }
            out.push_back(stmt->column_text(0));
        }
        return out;
    }
};

TEST_F(StoreMigrationTest, LegacyFileIsBroughtUpToDate) {
    build_legacy();
    auto c = open();
    ASSERT_TRUE(c.has_value()) << c.error();
    EXPECT_EQ(user_version(*c), schema::kVersion);

    // Additive upgrades: the new columns exist with their defaults.
    EXPECT_EQ(text(*c, "SELECT search_text FROM sessions WHERE id = 1;"), "");
    // The list's indexes, the partial one over the column added just before it.
    EXPECT_EQ(rows(*c,
                   "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'sessions' AND name LIKE "
                   "'idx_%' ORDER BY name;"),
              (std::vector<std::string>{"idx_sessions_created_at", "idx_sessions_search_text_empty"}));
    EXPECT_EQ(scalar(*c, "SELECT lang_code IS NULL FROM turns;"), 1);
    EXPECT_EQ(scalar(*c, "SELECT candidate_ready + retryable FROM final_session_reconciliations;"), 0);
    EXPECT_EQ(text(*c, "SELECT input FROM final_session_reconciliations;"), "");
    EXPECT_EQ(text(*c, "SELECT job_id || ':' || session_id || ':' || input FROM final_session_reconciliation_inputs;"),
              "1:1:{}");
    EXPECT_EQ(scalar(*c, "SELECT COUNT(*) FROM speakers WHERE display_name_user_set = 0 AND provenance_kind IS NULL;"),
              4);

    // Tags: merged by normal form; a rename is seen by later rows; '#' and ' #lead' stay.
    EXPECT_EQ(rows(*c, "SELECT id || ':' || name FROM tags ORDER BY id;"),
              (std::vector<std::string>{"3:sales", "4:#", "5: #lead", "7:ops"}));
    EXPECT_EQ(rows(*c,
                   "SELECT session_id || ':' || tag_id || ':' || source || ':' || confidence FROM session_tags "
                   "ORDER BY session_id, tag_id;"),
              (std::vector<std::string>{"1:3:manual:1.0", "2:3:ai_new:0.4", "2:7:manual:1.0"}));

    // Profiles: one person and one voiceprint each, identity rewritten in place, speakers linked to the first.
    EXPECT_EQ(rows(*c, "SELECT id || ':' || name FROM persons ORDER BY id;"),
              (std::vector<std::string>{"1:Ann", "2:Ann", "3:Bob"}));
    EXPECT_EQ(
        rows(*c,
             "SELECT person_id || '|' || speaker || '|' || source || '|' || dim || '|' || model || '|' || "
             "created_at || '|' || updated_at FROM voiceprints ORDER BY id;"),
        (std::vector<std::string>{R"(1|{"id":"vp-1-1","embedding":[0.5,0.25],"name":"Ann"}|system|2|model-a|10|11)",
                                  R"(2|{"embedding":[1.0],"id":"vp-2-2","name":"Ann"}|system|1|model-a|20|21)",
                                  "3|not json|system|2|model-b|30|31"}));
    EXPECT_EQ(rows(*c,
                   "SELECT session_id || ':' || label || ':' || IFNULL(person_id, '-') FROM speakers "
                   "ORDER BY session_id, label;"),
              (std::vector<std::string>{"1:A:1", "1:B:3", "1:C:-", "2:A:1"}));
    EXPECT_EQ(scalar(*c, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'speaker_profiles';"), 0);

    // Roster versions: backfilled at 1, then raised by each person link.
    EXPECT_EQ(rows(*c, "SELECT session_id || ':' || version FROM speaker_roster_versions ORDER BY session_id;"),
              (std::vector<std::string>{"1:3", "2:2"}));
}

TEST_F(StoreMigrationTest, SecondOpenChangesNothingButMarksKeptCandidatesRetryable) {
    build_legacy();
    {
        auto c = open();
        ASSERT_TRUE(c.has_value()) << c.error();
        exec(*c, "UPDATE final_session_reconciliations SET candidate_ready = 1;");
    }
    auto c = open();
    ASSERT_TRUE(c.has_value()) << c.error();
    EXPECT_EQ(scalar(*c, "SELECT retryable FROM final_session_reconciliations;"), 1);
    EXPECT_EQ(scalar(*c, "SELECT COUNT(*) FROM persons;"), 3);
    EXPECT_EQ(scalar(*c, "SELECT COUNT(*) FROM voiceprints;"), 3);
    EXPECT_EQ(scalar(*c, "SELECT SUM(version) FROM speaker_roster_versions;"), 5);
}

TEST_F(StoreMigrationTest, FailedMigrationKeepsItsVersionAndRunsAgain) {
    struct Case {
        const char* name;
        const char* blocker;
        const char* error;
        std::int64_t version_left;
    };
    const Case cases[] = {
        {"tag clean-up", "CREATE TRIGGER block BEFORE UPDATE ON tags BEGIN SELECT RAISE(ABORT, 'blocked'); END;",
         "rename tag 7: blocked", 0},
        {"profiles", "CREATE TRIGGER block BEFORE INSERT ON persons BEGIN SELECT RAISE(ABORT, 'blocked'); END;",
         "migrate person 'Ann': blocked", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(m_root);
        // The persons table must exist for the second blocker; the schema batch would create it anyway.
        build_legacy(
            {"CREATE TABLE IF NOT EXISTS persons (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, "
             "created_at BIGINT NOT NULL, updated_at BIGINT NOT NULL);",
             c.blocker});
        auto failed = open();
        ASSERT_FALSE(failed.has_value());
        EXPECT_EQ(failed.error(), c.error);
        {
            auto raw = Connection::open(db_path().string(), 0x2);
            ASSERT_TRUE(raw.has_value());
            EXPECT_EQ(user_version(*raw), c.version_left);
            EXPECT_EQ(scalar(*raw, "SELECT COUNT(*) FROM persons;"), 0);
            EXPECT_EQ(scalar(*raw, "SELECT COUNT(*) FROM speaker_profiles;"), 3);
            if (c.version_left == 0) {
                EXPECT_EQ(scalar(*raw, "SELECT COUNT(*) FROM tags WHERE name LIKE '#%';"), 5);
            }
            exec(*raw, "DROP TRIGGER block;");
        }
        auto retried = open();
        ASSERT_TRUE(retried.has_value()) << retried.error();
        EXPECT_EQ(user_version(*retried), schema::kVersion);
        EXPECT_EQ(scalar(*retried, "SELECT COUNT(*) FROM persons;"), 3);
        EXPECT_EQ(scalar(*retried, "SELECT COUNT(*) FROM tags WHERE name LIKE '#%';"), 1);
    }
}

// The inputs of unfinished jobs move beside their rows in one transaction; a completed job keeps its own, which
// nothing writes again.
TEST_F(StoreMigrationTest, UnfinishedJobsInputsMoveOnceAndAllTogether) {
    build_legacy({
        "INSERT INTO final_session_reconciliations (session_id, run_id, status, input, created_at, updated_at) VALUES "
        "(2, 'run-2', 'failed', '{\"failed\":2}', 200, 201), (3, 'run-3', 'completed', '{\"done\":3}', 300, 301);",
        "CREATE TABLE final_session_reconciliation_inputs (id INTEGER PRIMARY KEY AUTOINCREMENT, job_id BIGINT NOT "
        "NULL "
        "UNIQUE, session_id BIGINT NOT NULL, input TEXT NOT NULL, created_at BIGINT NOT NULL, updated_at BIGINT NOT "
        "NULL);",
        "CREATE TRIGGER block AFTER INSERT ON final_session_reconciliation_inputs WHEN NEW.session_id = 2 "
        "BEGIN SELECT RAISE(ABORT, 'blocked'); END;",
    });
    const std::vector<std::string> in_rows = {"1:{}", "2:{\"failed\":2}", "3:{\"done\":3}"};
    auto failed = open();
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "move reconciliation inputs: blocked");
    {
        auto raw = Connection::open(db_path().string(), 0x2);
        ASSERT_TRUE(raw.has_value());
        EXPECT_EQ(user_version(*raw), 2);
        EXPECT_EQ(rows(*raw, "SELECT id || ':' || input FROM final_session_reconciliations ORDER BY id;"), in_rows);
        EXPECT_EQ(scalar(*raw, "SELECT COUNT(*) FROM final_session_reconciliation_inputs;"), 0);
        exec(*raw, "DROP TRIGGER block;");
    }
    auto c = open();
    ASSERT_TRUE(c.has_value()) << c.error();
    EXPECT_EQ(user_version(*c), schema::kVersion);
    EXPECT_EQ(rows(*c, "SELECT id || ':' || input FROM final_session_reconciliations ORDER BY id;"),
              (std::vector<std::string>{"1:", "2:", "3:{\"done\":3}"}));
    EXPECT_EQ(rows(*c,
                   "SELECT job_id || ':' || session_id || ':' || input || ':' || created_at || ':' || updated_at "
                   "FROM final_session_reconciliation_inputs ORDER BY job_id;"),
              (std::vector<std::string>{"1:1:{}:100:100", "2:2:{\"failed\":2}:200:201"}));
    // Inputs this build did not write have no digest, so a commit encodes them again.
    EXPECT_EQ(scalar(*c, "SELECT COUNT(*) FROM final_session_reconciliation_inputs WHERE input_digest IS NULL;"), 2);
}

// A file is brought up to date once per process: a roster version deleted behind the store's back is not backfilled
// again at the next open. A schema changed since, or another file in its place (deleted and created again, where the
// new file may get the old inode, or renamed over it), is brought up to date again.
TEST_F(StoreMigrationTest, AFileIsMigratedOnceUntilItsSchemaOrTheFileChanges) {
    struct Case {
        const char* name;
        std::function<void()> change;
        std::int64_t roster_rows;  // 1 when the backfill ran again on the same file
        std::int64_t persons;      // 0 when another file took its place
        bool marker;               // the renamed file's own table
    };
    const Case cases[] = {
        {"nothing", [] {}, 0, 1, false},
        {"schema changed",
         [this] {
             auto c = conn();
             exec(c, "DROP TABLE chat_qa;");
         },
         1, 1, false},
        {"deleted and created again",
         [this] {
             for (const char* suffix : {"", "-wal", "-shm"}) {
                 std::filesystem::remove(db_path().string() + suffix);
             }
         },
         0, 0, false},
        {"renamed over",
         [this] {
             const auto other = m_root / "other.db";
             {
                 auto raw = Connection::open(other.string(), 0x6);
                 ASSERT_TRUE(raw.has_value()) << raw.error();
                 exec(*raw, "CREATE TABLE marker (v INTEGER);");
             }
             std::filesystem::rename(other, db_path());
         },
         0, 0, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::filesystem::remove_all(m_root);
        {
            auto c = open();
            ASSERT_TRUE(c.has_value()) << c.error();
            exec(*c, "INSERT INTO persons (name, created_at, updated_at) VALUES ('Ann', 0, 0);");
            exec(*c,
                 "INSERT INTO speakers (session_id, cluster_sid, label, name, role, color, turns, talk_pct, "
                 "created_at, updated_at) VALUES (1, 'c', 'A', 'Ann', 'other', 0, 1, 1.0, 0, 0);");
            exec(*c, "DELETE FROM speaker_roster_versions;");
        }
        k.change();
        auto c = open();
        ASSERT_TRUE(c.has_value()) << c.error();
        EXPECT_EQ(scalar(*c, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'chat_qa';"), 1);
        EXPECT_EQ(user_version(*c), schema::kVersion);
        EXPECT_EQ(scalar(*c, "SELECT COUNT(*) FROM speaker_roster_versions;"), k.roster_rows);
        EXPECT_EQ(scalar(*c, "SELECT COUNT(*) FROM persons;"), k.persons);
        EXPECT_EQ(scalar(*c, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'marker';"), k.marker ? 1 : 0);
    }
}

TEST_F(StoreMigrationTest, VersionOneFileWithoutProfilesOnlyRaisesTheVersion) {
    std::filesystem::create_directories(m_data_dir);
    {
        auto raw = Connection::open(db_path().string(), 0x6);
        ASSERT_TRUE(raw.has_value());
        exec(*raw, "PRAGMA user_version = 1;");
    }
    auto c = open();
    ASSERT_TRUE(c.has_value()) << c.error();
    EXPECT_EQ(user_version(*c), schema::kVersion);
    EXPECT_EQ(scalar(*c, "SELECT COUNT(*) FROM persons;"), 0);
}

}  // namespace
}  // namespace halvet::db
