// A meeting database in a fresh temporary folder for one test: db::open points there, store warnings are
// captured, and the clock is fixed unless a test moves it.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <unistd.h>

#include "app/core/store/db.h"
#include "app/core/store/sqlite.h"

namespace halvet::test {

// Redirects the store's process-wide hooks for the length of one test: where the data folder lies,
// what time it is and where log lines go. SetUp keeps the clock and sink it displaces and TearDown
// puts them back, while the folder source is reset to an empty one. The clock and sink lambdas
// capture this, so they have to be taken out before the fixture is destroyed.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        static std::atomic<int> counter{0};
        // The process id keeps test programs running at the same time apart, and the static
        // counter keeps tests within one process apart, for example halvet-store-4711-0 and then
        // halvet-store-4711-1.
        m_root = std::filesystem::temp_directory_path() /
                 ("halvet-store-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        // Process ids come round again, so a folder left by an earlier run that did not reach
        // TearDown is cleared first.
        std::filesystem::remove_all(m_root);
        m_data_dir = m_root / "data" / "nested";
        db::set_app_data_dir_source([dir = m_data_dir]() -> Result<std::filesystem::path> { return dir; });
        m_previous_clock = db::set_clock([this] { return m_now.load(); });
        m_previous_sink = db::set_log_sink([this](std::string_view line) {
            std::lock_guard lock(m_mutex);
            m_warnings.emplace_back(line);
        });
    }

    void TearDown() override {
        db::set_app_data_dir_source({});
        db::set_clock(std::move(m_previous_clock));
        db::set_log_sink(std::move(m_previous_sink));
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
        ASSERT_TRUE(done.has_value()) << done.error() << " in " << sql;
    }

    std::int64_t scalar(db::Connection& c, const std::string& sql) {
        auto stmt = c.prepare(sql);
        EXPECT_TRUE(stmt.has_value()) << stmt.error();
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

    std::vector<std::string> warnings() {
        // The sink takes the same lock, so the copy returned is consistent even if another thread
        // is logging.
        std::lock_guard lock(m_mutex);
        return m_warnings;
    }

    std::filesystem::path m_root;
    std::filesystem::path m_data_dir;
    std::atomic<std::int64_t> m_now{1'700'000'000};

private:
    db::Clock m_previous_clock;
    db::LogSink m_previous_sink;
    std::mutex m_mutex;
    std::vector<std::string> m_warnings;
};

}  // namespace halvet::test
