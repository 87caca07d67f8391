// A meeting database in a fresh temporary folder for one test: the store's context points db::open there, records
// its warnings, and holds the clock still unless a test moves it.
#pragma once

#include "app/core/store/db.h"
#include "app/core/store/sqlite.h"
#include "app/core/tests/support/shell_test_support.h"
#include "testing/recording_log_sink.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace halvet::test {

// Hands each test a database path below its own folder and short helpers to query it. SetUp
// installs a store context through configure_store; TearDown replaces it with an empty one and
// then deletes the folder, so db::open, and with it conn, belongs between the two. The installed
// context points back into the fixture, at m_now and m_log, and must be gone before the fixture
// is. A derived fixture may call configure_store again to swap the environment while keeping clock
// and log.
class StoreTest : public ::testing::Test {
protected:
    // A folder not made yet, new on every SetUp (a test may start over with TearDown and SetUp).
    void SetUp() override {
        // The post-increment gives folders 0, 1, 2 inside one m_temp, so a second SetUp on the
        // same fixture does not meet the files of the first.
        m_root = m_temp.path() / std::to_string(m_setups++);
        testing_shell::FakeEnv env;
        env.variables["XDG_DATA_HOME"] = (m_root / "data").string();
        m_data_dir = m_root / "data" / "app.halvet.Halvet";
        configure_store(env.environment());
    }

    void TearDown() override {
        db::configure({});
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
    }

    std::filesystem::path db_path() const { return m_data_dir / "halvet.db"; }

    db::Connection conn() {
        auto c = db::open();
        EXPECT_TRUE(c.has_value()) << c.error();
        return std::move(*c);
    }

    void exec(db::Connection& c, const std::string& sql) {
        auto done = c.exec(sql);
        // ASSERT leaves this helper, not the calling test, which runs on after a failed statement
        // with the failure recorded.
        ASSERT_TRUE(done.has_value()) << done.error() << " in " << sql;
    }

    std::int64_t scalar(db::Connection& c, const std::string& sql) {
        auto stmt = c.prepare(sql);
        EXPECT_TRUE(stmt.has_value()) << stmt.error();
        // EXPECT records a failed prepare but does not stop, so this return keeps step from
        // running on a missing statement.
        if (!stmt) {
            return -1;
        }
        auto row = stmt->step();
        EXPECT_TRUE(row.has_value() && *row) << sql;
        return row && *row ? stmt->column_int64(0) : -1;
    }

    std::string text(db::Connection& c, const std::string& sql) {
        auto stmt = c.prepare(sql);
        EXPECT_TRUE(stmt.has_value()) << stmt.error();
        if (!stmt) {
            return {};
        }
        auto row = stmt->step();
        EXPECT_TRUE(row.has_value() && *row) << sql;
        return row && *row ? stmt->column_text(0) : std::string();
    }

    std::vector<std::string> warnings() const { return m_log.lines(); }

    void configure_store(app_paths::Environment env) {
        db::configure({
            .env = std::move(env),
            .clock = [this] { return std::chrono::system_clock::time_point(std::chrono::seconds(m_now.load())); },
            .log = &m_log,
        });
    }

    testing::TempDir m_temp;
    int m_setups = 0;
    std::filesystem::path m_root;
    std::filesystem::path m_data_dir;
    std::atomic<std::int64_t> m_now{1'700'000'000};

    testing::RecordingLogSink m_log;
};

}  // namespace halvet::test
