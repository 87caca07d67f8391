// Opening the meeting database: schema, idempotent reopen, meeting ids, roster triggers, the RAII layer and
// two writers on one file.
#include "app/core/store/db.h"

#include "app/core/store/schema.h"
#include "app/core/store/sqlite.h"
#include "app/core/store/tags.h"
#include "app/core/tests/store/test_support.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace halvet::db {
namespace {

using test::StoreTest;

// Lists each schema object as its type, name and SQL, sorted by name, so that two snapshots
// compare equal only if no object was added, dropped or redefined. IFNULL is needed because the
// indexes SQLite makes by itself have a NULL sql column, and joining NULL to text would turn the
// whole row into NULL.
std::vector<std::string> master_rows(Connection& c) {
    std::vector<std::string> rows;
    auto stmt = c.prepare("SELECT type || ' ' || name || ' ' || IFNULL(sql, '') FROM sqlite_master ORDER BY name;");
    EXPECT_TRUE(stmt.has_value());
    while (true) {
        // A step gives either an error or a flag that says whether there is a row, so both a
        // failure and the end of the rows leave the loop.
        auto row = stmt->step();
        if (!row || !*row) {
            break;
        }
        rows.push_back(stmt->column_text(0));
    }
    return rows;
}

TEST_F(StoreTest, FreshNestedFolderGetsFullSchemaAndReopenChangesNothing) {
    // The folder must be missing at first, or the permission checks below would say nothing about
    // what open() creates.
    ASSERT_FALSE(std::filesystem::exists(m_data_dir));
    auto first = open();
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_TRUE(std::filesystem::exists(db_path()));
    using std::filesystem::perms;
    // Masking with perms::all keeps just the read, write and execute bits, so the folder must be
    // 0700 and the file 0600 whatever special bits the file system adds.
    EXPECT_EQ(std::filesystem::status(m_data_dir).permissions() & perms::all, perms::owner_all);
    EXPECT_EQ(std::filesystem::status(db_path()).permissions() & perms::all, perms::owner_read | perms::owner_write);
    // SQLite creates sqlite_sequence by itself once a table uses AUTOINCREMENT, so it is left out
    // of the count. A table added to the schema has to be added to this number too.
    EXPECT_EQ(scalar(*first, "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name <> 'sqlite_sequence';"),
              23);
    // The name pattern leaves out the automatic indexes that SQLite makes for UNIQUE and PRIMARY
    // KEY constraints; their names start with sqlite_autoindex.
    EXPECT_EQ(scalar(*first, "SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND name LIKE 'idx_%';"), 12);
    EXPECT_EQ(scalar(*first, "SELECT COUNT(*) FROM sqlite_master WHERE type='trigger';"), 3);
    EXPECT_EQ(user_version(*first), schema::kVersion);
    EXPECT_EQ(text(*first, "PRAGMA journal_mode;"), "wal");
    // In milliseconds. The journal mode and page size are stored in the file, but the busy timeout
    // belongs to one connection, so each open has to set it again.
    EXPECT_EQ(scalar(*first, "PRAGMA busy_timeout;"), 5000);
    EXPECT_EQ(scalar(*first, "PRAGMA page_size;"), 16384);
    auto before = master_rows(*first);

    // The first connection is still open here, so the reopen also has to work next to a live one.
    auto second = open();
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_EQ(master_rows(*second), before);
    EXPECT_EQ(user_version(*second), schema::kVersion);
    // Triggers fill this table when speakers change, and there are no speakers yet, so a row here
    // could come only from the opening itself.
    EXPECT_EQ(scalar(*second, "SELECT COUNT(*) FROM speaker_roster_versions;"), 0);
}

// Every row of every table as quoted text, sqlite_sequence among them.
std::string all_rows(Connection& c) {
    std::vector<std::string> tables;
    auto names = c.prepare("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name;");
    EXPECT_TRUE(names.has_value());
    EXPECT_TRUE(names->each([&] { tables.push_back(names->column_text(0)); }).has_value());
    std::string out;
    for (const std::string& table : tables) {
        // Builds the select list for the next query: for columns a and b it gives quote(a) || ','
        // || quote(b). quote() writes NULL as the word NULL, so one empty column does not blank
        // out the whole row.
        auto columns =
            c.prepare("SELECT group_concat('quote(' || name || ')', ' || '','' || ') FROM pragma_table_info(?1);");
        EXPECT_TRUE(columns.has_value() && columns->bind_all(table));
        auto row = columns->step();
        EXPECT_TRUE(row.has_value() && *row);
        // A table name cannot be a bound parameter, so it is spliced in; the names come from the
        // file's own sqlite_master. Ordering by rowid gives both snapshots the same row order, and
        // a table declared WITHOUT ROWID would fail to prepare here.
        auto rows = c.prepare("SELECT " + columns->column_text(0) + " FROM " + table + " ORDER BY rowid;");
        EXPECT_TRUE(rows.has_value()) << table;
        out += table + ":";
        EXPECT_TRUE(rows->each([&] { out += " [" + rows->column_text(0) + "]"; }).has_value());
        out += "\n";
    }
    return out;
}

// A later process finds the file stamped current and runs none of the schema work: no table changes, not even the
// AUTOINCREMENT sequence of the roster versions. A file an older build left behind (a lower stamp) is brought up to
// date, its repairs included; one a newer build stamped keeps that stamp.
TEST_F(StoreTest, TheFirstOpenInALaterProcessRunsTheSchemaOnlyBelowTheCurrentVersion) {
    // Only the meeting id is bound, so meetings 5, 6 and 7 get identical speakers and, through the
    // insert trigger, one roster version row each.
    const std::string speaker =
        "INSERT INTO speakers (session_id, cluster_sid, label, name, role, color, turns, talk_pct, created_at, "
        "updated_at) VALUES (?1, 's1', 'A', 'Ann', 'peer', 1, 2, 0.5, 10, 10);";
    {
        auto c = conn();
        for (std::int64_t session : {5, 6, 7}) {
            auto stmt = c.prepare(speaker);
            ASSERT_TRUE(stmt && stmt->bind_all(session) && stmt->step());
        }
    }
    // The store migrates a file once per process and remembers only the last file it opened: after another file,
    // the next open of this one is what a new process's first open is.
    const auto open_as_a_later_process = [&] {
        auto elsewhere = open_at(m_root / "other" / "halvet.db");
        EXPECT_TRUE(elsewhere.has_value()) << elsewhere.error();
        return conn();
    };
    std::string before;
    {
        auto c = conn();
        before = all_rows(c);
        // Three speaker inserts made three version rows, so the sequence stands at 3. SQLite does
        // not lower it when rows are deleted, so it would also show an insert whose row is gone
        // again.
        EXPECT_EQ(text(c, "SELECT seq FROM sqlite_sequence WHERE name = 'speaker_roster_versions';"), "3");
    }
    // Each round goes to another file and back, so a change that builds up with every start would
    // show as well.
    for (int process = 0; process < 3; ++process) {
        auto c = open_as_a_later_process();
        EXPECT_EQ(all_rows(c), before) << "process " << process;
    }

    // stamp is the user_version written before the open, repaired says whether the open has to
    // bring back the deleted row and the dropped index, and stamp_after is the version the file
    // must carry afterwards.
    struct Case {
        const char* name;
        std::int64_t stamp;
        bool repaired;
        std::int64_t stamp_after;
    };
    const Case cases[] = {
        {"current", schema::kVersion, false, schema::kVersion},
        {"newer build", schema::kVersion + 1, false, schema::kVersion + 1},
        {"older build", schema::kVersion - 1, true, schema::kVersion},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        {
            // This file is also the one opened last, so conn() does no schema work here and the
            // damage below is done to the file as the previous step left it.
            auto c = conn();
            exec(c, "DELETE FROM speaker_roster_versions WHERE session_id = 6;");
            // IF EXISTS matters from the second case on: the current and newer stamps leave the
            // index missing, so the next case finds nothing to drop. The DELETE above may likewise
            // match no row.
            exec(c, "DROP INDEX IF EXISTS idx_sessions_created_at;");
            exec(c, fmt::format("PRAGMA user_version = {};", k.stamp));
        }
        auto c = open_as_a_later_process();
        // The speaker of meeting 6 was not deleted, so the repair has something to rebuild the
        // version row from. Exactly one row must come back, not one for each open.
        EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM speaker_roster_versions WHERE session_id = 6;"), k.repaired ? 1 : 0);
        EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_sessions_created_at';"),
                  k.repaired ? 1 : 0);
        EXPECT_EQ(user_version(c), k.stamp_after);
    }
}

// A file made with smaller pages (every file made before new files got larger ones) keeps them and its rows.
TEST_F(StoreTest, AnExistingFileKeepsItsPageSize) {
    // Connection::open is called directly below, without the store's open() that creates the
    // folder, so the folder has to be made by hand.
    std::filesystem::create_directories(m_data_dir);
    {
        auto made = Connection::open(db_path().string(), 0x6 /* read-write | create */);
        ASSERT_TRUE(made.has_value()) << made.error();
        exec(*made,
             "PRAGMA page_size = 4096; PRAGMA journal_mode = WAL; CREATE TABLE kept (v TEXT);"
             "INSERT INTO kept VALUES ('before');");
    }
    auto c = open();
    ASSERT_TRUE(c.has_value()) << c.error();
    // A new file would have 16384 here. The rest of the opening still applies to the old file, as
    // the version stamp below shows.
    EXPECT_EQ(scalar(*c, "PRAGMA page_size;"), 4096);
    EXPECT_EQ(text(*c, "SELECT v FROM kept;"), "before");
    EXPECT_EQ(user_version(*c), schema::kVersion);
}

TEST_F(StoreTest, OpenWithoutDataFolderFailsWithoutTouchingFiles) {
    configure_store(testing_shell::FakeEnv{}.environment());  // no home folder, no XDG_DATA_HOME
    auto c = open();
    ASSERT_FALSE(c.has_value());
    EXPECT_EQ(c.error(), "could not resolve user data directory");
    // Not even the test's root folder may appear, so the failure has to come before any folder is
    // created.
    EXPECT_FALSE(std::filesystem::exists(m_root));
}

TEST_F(StoreTest, OpenReportsFolderAndFileFailures) {
    std::filesystem::create_directories(m_root);
    { std::ofstream blocker(m_root / "file"); }
    // "file" is a regular file, so no folder can be created below it. Unlike a folder with its
    // permissions taken away, this also fails when the tests run as root.
    auto mkdir = open_at(m_root / "file" / "sub" / "halvet.db");
    ASSERT_FALSE(mkdir.has_value());
    EXPECT_TRUE(mkdir.error().starts_with("mkdir ")) << mkdir.error();

    // The length is given because the name holds a NUL: 3 letters, the NUL and 7 more characters
    // make 11. Without it the string would end at "bad", an ordinary name that opens. The folder
    // exists here, so the error must come from the open step and not from mkdir.
    auto nul = open_at(m_root / std::string("bad\0name.db", 11));
    ASSERT_FALSE(nul.has_value());
    EXPECT_TRUE(nul.error().starts_with("open ")) << nul.error();
}

// Reading is lenient about form but not about content: one leading sign and leading zeros are
// accepted, while spaces, stray characters and an empty number give 0. A value past the 64-bit
// range also gives 0 instead of being clamped, as 9223372036854775808, one above the maximum,
// shows.
TEST(StoreIds, SidI64ReadsOnlyDecimal64BitText) {
    struct Case {
        std::string text;
        std::int64_t want;
    };
    const Case cases[] = {
        {"42", 42},
        {"+42", 42},
        {"-7", -7},
        {"", 0},
        {"+", 0},
        {"-", 0},
        {" 42", 0},
        {"42 ", 0},
        {"4a2", 0},
        {"9223372036854775808", 0},
        {"9223372036854775807", 9223372036854775807},
        {"+-1", 0},
        {"007", 7},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sid_i64(c.text), c.want) << "'" << c.text << "'";
    }
}

// Stricter than sid_i64, which reads "+42" as 42 and "007" as 7. Here an id has to be the exact
// text that printing its number gives, and zero is refused in any spelling.
TEST(StoreIds, WritersRefuseNonCanonicalIds) {
    for (std::string bad : {"", "0", "007", "abc", "+42", " 42", "-0"}) {
        auto id = insertable_sid(bad);
        ASSERT_FALSE(id.has_value()) << bad;
        EXPECT_EQ(id.error(), "invalid meeting id \"" + bad + "\"");
    }
    EXPECT_EQ(insertable_sid("42"), 42);
    // Negative ids pass this check because chat rows also use them for scopes wider than one
    // meeting. A caller that wants real meetings only has to refuse them itself, as deletion does.
    EXPECT_EQ(insertable_sid("-1"), -1);
}

// The write preamble: the meeting id is checked before anything is opened, BEGIN IMMEDIATE holds until commit, and a
// write dropped without one leaves nothing behind.
TEST_F(StoreTest, WriteChecksTheIdThenHoldsOneTransaction) {
    auto refused = Write::begin("007", "save speakers");
    ASSERT_FALSE(refused.has_value());
    // The second argument names the action and leads the error text, followed by the same message
    // that insertable_sid gives.
    EXPECT_EQ(refused.error(), "save speakers: invalid meeting id \"007\"");
    EXPECT_FALSE(std::filesystem::exists(db_path()));

    const std::string insert = "INSERT INTO persons (name, created_at, updated_at) VALUES ('Ann', 0, 0);";
    {
        auto dropped = Write::begin("42", "save speakers");
        ASSERT_TRUE(dropped.has_value()) << dropped.error();
        // The parsed id is handed on for the caller's statements. No meeting 42 exists in this new
        // file, so beginning a write does not check that the meeting is there.
        EXPECT_EQ(dropped->row_id(), 42);
        exec(dropped->conn(), insert);
        // A second BEGIN on the same connection is refused and says which step failed.
        auto nested = begin_immediate(dropped->conn());
        ASSERT_FALSE(nested.has_value());
        EXPECT_TRUE(nested.error().starts_with("txn: ")) << nested.error();
    }
    // The count is read through a second connection, which sees committed rows only, after the
    // dropped write has gone out of scope.
    auto c = conn();
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM persons;"), 0);

    // Without an id there is nothing to check, so this form suits rows that belong to no meeting.
    auto kept = Write::begin();
    ASSERT_TRUE(kept.has_value()) << kept.error();
    Write moved = std::move(*kept);  // the transaction keeps pointing at the connection it began on
    exec(moved.conn(), insert);
    ASSERT_TRUE(moved.commit());
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM persons;"), 1);
}

// Schema triggers keep one counter per meeting. The first speaker makes it 1; another insert, a
// delete, or a real change of name, person or color adds one, while turns, talk share, role and
// origin leave it alone.
TEST_F(StoreTest, RosterVersionFollowsSemanticSpeakerChanges) {
    auto c = conn();
    auto version = [&] { return scalar(c, "SELECT version FROM speaker_roster_versions WHERE session_id = 5;"); };
    const std::string insert =
        "INSERT INTO speakers (session_id, cluster_sid, label, name, role, color, turns, talk_pct, created_at, "
        "updated_at) VALUES (5, 's1', 'A', 'Ann', 'peer', 1, 2, 0.5, 10, 10);";
    exec(c, insert);
    EXPECT_EQ(version(), 1);
    exec(c,
         "INSERT INTO speakers (session_id, cluster_sid, label, name, role, color, turns, talk_pct, created_at, "
         "updated_at) VALUES (5, 's2', 'B', 'Bob', 'peer', 1, 2, 0.5, 10, 10);");
    EXPECT_EQ(version(), 2);

    struct Case {
        const char* update;
        std::int64_t want;
    };
    // The steps run in order on the same two rows, starting from version 2, so each number builds
    // on the one before and a new step in the middle shifts those after it. The two person_id
    // steps cover NULL: in SQL a plain <> against NULL is not true, so the trigger needs a
    // comparison that treats NULL as a value.
    const Case cases[] = {
        {"UPDATE speakers SET name = 'Ann' WHERE label = 'A';", 2},               // same value
        {"UPDATE speakers SET talk_pct = 0.9, turns = 7 WHERE label = 'A';", 2},  // not semantic
        {"UPDATE speakers SET role = 'me', origin_sid = 'x' WHERE label = 'A';", 2},
        {"UPDATE speakers SET name = 'Anna' WHERE label = 'A';", 3},
        {"UPDATE speakers SET person_id = 4 WHERE label = 'A';", 4},     // NULL -> 4 counts
        {"UPDATE speakers SET person_id = NULL WHERE label = 'A';", 5},  // 4 -> NULL counts
        {"UPDATE speakers SET color = 9 WHERE label = 'B';", 6},
    };
    for (const auto& step : cases) {
        exec(c, step.update);
        EXPECT_EQ(version(), step.want) << step.update;
    }
    exec(c, "DELETE FROM speakers WHERE label = 'B';");
    EXPECT_EQ(version(), 7);
}

TEST_F(StoreTest, TransactionRollsBackUnlessCommittedAndSavepointsNest) {
    auto c = conn();
    exec(c, "CREATE TABLE t (v INTEGER);");
    {
        // Never committed, so leaving the block has to roll back the insert of 1.
        auto txn = Transaction::begin(c, TransactionMode::Immediate);
        ASSERT_TRUE(txn.has_value());
        ASSERT_TRUE(execute(c, "INSERT INTO t VALUES (?1);", 1));
        EXPECT_TRUE(c.in_transaction());
    }
    EXPECT_FALSE(c.in_transaction());
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM t;"), 0);

    // Deferred takes no lock until the first statement runs; the rules for commit and rollback are
    // the same.
    auto txn = Transaction::begin(c, TransactionMode::Deferred);
    ASSERT_TRUE(execute(c, "INSERT INTO t VALUES (?1);", 2));
    {
        // Not released, so the end of the block undoes the 3 alone. The outer transaction and its
        // 2 stay.
        auto sp = Savepoint::begin(c, "inner_step");
        ASSERT_TRUE(sp.has_value());
        ASSERT_TRUE(execute(c, "INSERT INTO t VALUES (?1);", 3));
    }
    {
        auto sp = Savepoint::begin(c, "kept_step");
        ASSERT_TRUE(execute(c, "INSERT INTO t VALUES (?1);", 4));
        // Releasing merges the 4 into the outer transaction. It becomes permanent only with the
        // commit below.
        ASSERT_TRUE(sp->release());
    }
    ASSERT_TRUE(txn->commit());
    // 1 went with the first transaction and 3 with its savepoint, which leaves 2 and 4.
    EXPECT_EQ(text(c, "SELECT group_concat(v) FROM (SELECT v FROM t ORDER BY v);"), "2,4");
    // SQLite takes no bound parameter for a savepoint name, so it has to be part of the SQL text,
    // and begin refuses a name that would carry a second statement.
    EXPECT_FALSE(Savepoint::begin(c, "x; DROP TABLE t").has_value());
}

TEST_F(StoreTest, AReportingSavepointRollbackUndoesAndSaysWhenItCannot) {
    auto c = conn();
    exec(c, "CREATE TABLE t (v INTEGER);");
    auto txn = Transaction::begin(c, TransactionMode::Immediate);
    {
        auto sp = Savepoint::begin(c, "undone_step");
        ASSERT_TRUE(execute(c, "INSERT INTO t VALUES (?1);", 1));
        // Unlike the rollback on leaving the block, this one returns its outcome. It also ends the
        // savepoint, so the release after it has to report an error instead of passing as a
        // success.
        ASSERT_TRUE(sp->rollback_reporting().has_value());
        EXPECT_FALSE(sp->release().has_value());  // already ended
    }
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM t;"), 0);
    {
        auto sp = Savepoint::begin(c, "gone_step");
        // Raw SQL ends the savepoint behind the object's back, so its rollback finds no such name
        // and passes on SQLite's own message.
        exec(c, "RELEASE gone_step;");
        auto undone = sp->rollback_reporting();
        ASSERT_FALSE(undone.has_value());
        EXPECT_EQ(undone.error(), "no such savepoint: gone_step");
    }
    // The failed rollback must not end the outer transaction; whether to commit or drop it is
    // still up to the caller.
    EXPECT_TRUE(c.in_transaction());
}

TEST_F(StoreTest, StatementsBindValuesInsteadOfSplicingThem) {
    auto c = conn();
    const std::string hostile = "x'); DROP TABLE sessions; --";
    // ?2 appears twice and is bound once, so two arguments fill three columns.
    ASSERT_TRUE(execute(c, "INSERT INTO tags (name, created_at, updated_at) VALUES (?1, ?2, ?2);", hostile, 1));
    EXPECT_EQ(text(c, "SELECT name FROM tags;"), hostile);
    // Spliced into the statement, the text would have closed the literal and dropped sessions. The
    // count can be read only while the table still exists.
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM sessions;"), 0);
    auto bad = c.prepare("SELEC nothing");
    ASSERT_FALSE(bad.has_value());
    EXPECT_NE(bad.error().find("syntax error"), std::string::npos) << bad.error();
}

// A copying bind keeps its value when the caller's text changes; a borrowed one reads the caller's bytes on every
// run, re-runs included, and execute's texts (temporaries among them) arrive whole.
TEST_F(StoreTest, CopiedAndBorrowedTextBindings) {
    auto c = conn();
    ASSERT_TRUE(c.exec("CREATE TABLE t (v TEXT, n INTEGER);"));
    auto insert = c.prepare("INSERT INTO t VALUES (?1, ?2);");
    ASSERT_TRUE(insert.has_value());

    std::string value = "first";
    // Bound by copy, then the variable is changed before the run, so row 1 must still say "first".
    ASSERT_TRUE(insert->bind_all(value, 1));
    value = "later";
    ASSERT_TRUE(insert->run());

    const std::string large(3 * 1024 * 1024, 'x');
    // A borrowed text is not copied, so large has to stay alive and unchanged until the last run
    // that uses it.
    ASSERT_TRUE(insert->bind_borrowed(1, large));
    ASSERT_TRUE(insert->bind(2, 2));
    ASSERT_TRUE(insert->run());
    // run() leaves the statement ready to bind and run again with its bindings kept, so only the
    // number changes and row 3 reads the same large text.
    ASSERT_TRUE(insert->bind(2, 3));
    ASSERT_TRUE(insert->run());

    const std::optional<std::string> some = "some";
    // The temporary lives until the end of the full expression, which covers the whole execute
    // call.
    ASSERT_TRUE(execute(c, "INSERT INTO t VALUES (?1, ?2);", std::string(5, 'y') + "z", 4));
    ASSERT_TRUE(execute(c, "INSERT INTO t VALUES (?1, ?2);", some, 5));
    // An empty optional is bound as NULL. The query below turns it into the word NULL, which keeps
    // it apart from an empty text.
    ASSERT_TRUE(execute(c, "INSERT INTO t VALUES (?1, ?2);", std::optional<std::string>(), 6));
    ASSERT_TRUE(execute(c, "INSERT INTO t VALUES (?1, ?2);", std::string_view("view"), 7));

    auto rows = c.prepare("SELECT n, IFNULL(v, 'NULL') FROM t ORDER BY n;");
    ASSERT_TRUE(rows.has_value());
    std::vector<std::pair<std::int64_t, std::string>> read;
    ASSERT_TRUE(rows->each([&] { read.emplace_back(rows->column_int64(0), rows->column_text(1)); }));
    const std::vector<std::pair<std::int64_t, std::string>> expected = {
        {1, "first"}, {2, large}, {3, large}, {4, "yyyyyz"}, {5, "some"}, {6, "NULL"}, {7, "view"}};
    EXPECT_EQ(read, expected);
}

// Read-then-write transactions from two connections on two threads: every increment lands, none fails busy.
TEST_F(StoreTest, TwoWritersOnTwoThreadsLoseNothing) {
    {
        auto c = conn();
        exec(c,
             "INSERT INTO sessions (id, title, date, data, created_at, updated_at) VALUES (1, 't', 'd', '{}', 1, 1);");
        exec(c, "CREATE TABLE counter (n INTEGER NOT NULL); INSERT INTO counter VALUES (0);");
    }
    constexpr int kRounds = 150;
    // Each thread adds only to its own list and the lists are read after both joins, so they need
    // no lock.
    std::vector<std::string> failures[2];
    auto worker = [&](int index) {
        auto c = open();
        if (!c) {
            failures[index].push_back(c.error());
            return;
        }
        for (int i = 0; i < kRounds; ++i) {
            // Immediate takes the write lock before the read. With a deferred transaction both
            // threads could read the same n, and the one that wrote second would be refused at
            // once, because its snapshot is out of date and waiting cannot help.
            auto txn = Transaction::begin(*c, TransactionMode::Immediate);
            if (!txn) {
                failures[index].push_back(txn.error());
                continue;
            }
            auto read = c->prepare("SELECT n FROM counter;");
            auto row = read->step();
            std::int64_t n = read->column_int64(0);
            // Ends the SELECT, so that it is not left half-stepped across the update and the
            // commit.
            read->reset();
            auto wrote = execute(*c, "UPDATE counter SET n = ?1;", n + 1);
            // The tag ids are 0 to 149 for the first thread and 10000 to 10149 for the second, so
            // no two rows share a meeting and tag.
            auto tagged = execute(*c,
                                  "INSERT INTO session_tags (session_id, tag_id, source, confidence, created_at, "
                                  "updated_at) VALUES (1, ?1, 'manual', 1.0, 0, 0);",
                                  index * 10000 + i);
            // Moving on without a commit drops the transaction, which undoes both writes of this
            // round.
            if (!row || !wrote || !tagged) {
                failures[index].push_back("write failed");
                continue;
            }
            if (auto committed = txn->commit(); !committed) {
                failures[index].push_back(committed.error());
            }
        }
    };
    std::thread a(worker, 0);
    std::thread b(worker, 1);
    a.join();
    b.join();
    // The streamed front() is evaluated only when the check fails, and then the list has an entry.
    EXPECT_TRUE(failures[0].empty()) << failures[0].front();
    EXPECT_TRUE(failures[1].empty()) << failures[1].front();
    auto c = conn();
    // Both totals must be 300. A lost update would leave the counter short while the tag rows
    // still added up, so the two are checked apart.
    EXPECT_EQ(scalar(c, "SELECT n FROM counter;"), 2 * kRounds);
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM session_tags WHERE session_id = 1;"), 2 * kRounds);
}

// A writer holding the lock longer than a moment is waited for, within the busy timeout.
TEST_F(StoreTest, BusyTimeoutWaitsForTheOtherWriter) {
    auto holder = conn();
    auto txn = Transaction::begin(holder, TransactionMode::Immediate);
    ASSERT_TRUE(txn.has_value());
    ASSERT_TRUE(execute(holder, "INSERT INTO persons (name, created_at, updated_at) VALUES ('held', 0, 0);"));
    std::atomic<bool> started{false};
    std::thread other([&] {
        started = true;
        auto waited = save_session_tags("1", {});  // needs the write lock: waits instead of failing busy
        EXPECT_TRUE(waited.has_value()) << waited.error();
    });
    while (!started) {
        std::this_thread::yield();
    }
    // The commit has to come before the join: with the lock still held, the other thread would
    // wait out its 5000 ms and fail busy.
    ASSERT_TRUE(txn->commit());
    other.join();
}

// Another connection writing a new file before it is WAL, as a connection does while it switches the file, at the
// moment the store opens it. The writer commits when the opening connection starts its next statement after its
// own switch: the switch is refused on every run, and the open must wait for that writer instead of failing.
class SwitchRace {
public:
    // The writer is opened before the hook is registered, so its own statements are not traced. It
    // must already hold its write transaction, because the race only ever commits it.
    explicit SwitchRace(Connection& writer) : m_writer(writer) {
        s_race = this;
        // Every connection opened from now on reports its statements; the hook has no argument, hence the static.
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(&SwitchRace::watch));
    }
    ~SwitchRace() {
        // Cancelling the hook affects later connections only. One already opened keeps its trace,
        // so s_race is cleared too and on_statement then does nothing.
        sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&SwitchRace::watch));
        s_race = nullptr;
    }
    // s_race points at this very object, and the destructor of a copy would clear it while the
    // original is still in use.
    SwitchRace(const SwitchRace&) = delete;
    SwitchRace& operator=(const SwitchRace&) = delete;

    bool committed() const { return m_committed; }

private:
    // SQLite calls this for each connection as it opens; any result other than SQLITE_OK would
    // make that open fail.
    static int watch(sqlite3* db, char**, const sqlite3_api_routines*) {
        sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &SwitchRace::on_statement, nullptr);
        return SQLITE_OK;
    }

    static int on_statement(unsigned, void*, void*, void* sql) {
        if (s_race == nullptr) {
            return 0;  // the opened connection outlives the race
        }
        SwitchRace& race = *s_race;
        // Checked before the switch is noted below, so the switch statement itself still meets the
        // held lock and the statement after it triggers the commit. If the commit fails, the flag
        // stays false and the next statement tries again.
        if (race.m_switch_started && !race.m_committed) {
            race.m_committed = race.m_writer.exec("COMMIT;").has_value();
        }
        if (std::string_view(static_cast<const char*>(sql)).find("journal_mode=WAL") != std::string_view::npos) {
            race.m_switch_started = true;
        }
        return 0;
    }

    static inline SwitchRace* s_race = nullptr;
    Connection& m_writer;
    bool m_switch_started = false;
    bool m_committed = false;
};

TEST_F(StoreTest, OpeningANewFileWaitsForAnotherConnectionsFirstWrite) {
    std::filesystem::create_directories(db_path().parent_path());
    auto writer = Connection::open(db_path().string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(writer.has_value()) << writer.error();
    // The transaction stays open on purpose: it holds the write lock on a file that is not yet
    // WAL, and the table shows up for others only once the race commits it.
    exec(*writer, "BEGIN IMMEDIATE; CREATE TABLE early (v TEXT); INSERT INTO early VALUES ('kept');");

    // Optional, because the result is assigned inside the race's block but needed after it. The
    // block keeps the hook to the open alone.
    std::optional<Result<Connection>> opened;
    bool committed = false;
    {
        SwitchRace race(*writer);
        opened = open_at(db_path());
        committed = race.committed();
    }
    ASSERT_TRUE(opened->has_value()) << opened->error();
    EXPECT_TRUE(committed);  // the refusal happened and was waited out
    Connection& c = **opened;
    EXPECT_EQ(text(c, "PRAGMA journal_mode;"), "wal");
    EXPECT_EQ(text(c, "SELECT v FROM early;"), "kept");
    // The schema was added next to the table of the other connection, so waiting replaced nothing.
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'sessions';"), 1);
}

}  // namespace
}  // namespace halvet::db
