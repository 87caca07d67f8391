// A meeting database in its own temporary folder for one benchmark: the store's context points there until the
// benchmark ends, and the folder is removed then.
#pragma once

#include "app/core/store/db.h"
#include "app/core/view_model/session.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

namespace halvet::bench {

// A database in its own temporary folder, removed when the benchmark ends.
class BenchDatabase {
public:
    explicit BenchDatabase(const std::string& name)
        : m_dir(std::filesystem::temp_directory_path() / ("halvet-bench-" + name + "-" + std::to_string(::getpid()))) {
        std::filesystem::remove_all(m_dir);
        // The store's data folder becomes <dir>/app.halvet.Halvet.
        db::configure({.env = app_paths::Environment{
                           .variable = [data = m_dir.string()](std::string_view name) -> std::optional<std::string> {
                               return name == "XDG_DATA_HOME" ? std::optional<std::string>(data) : std::nullopt;
                           },
                           .user_db_home = [] { return std::optional<std::string>(); },
                       }});
    }
    ~BenchDatabase() {
        db::configure({});
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    BenchDatabase(const BenchDatabase&) = delete;
    BenchDatabase& operator=(const BenchDatabase&) = delete;

private:
    std::filesystem::path m_dir;
};

// The turns of one set of a meeting: one turn every 7 seconds.
inline std::vector<Turn> meeting_turns(std::uint32_t count) {
    std::vector<Turn> turns;
    turns.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        Turn t;
        t.seq = i;
        t.speaker = std::string(1, static_cast<char>('A' + i % 4));
        t.start_sec = i * 7;
        t.dur_sec = 6;
        t.source_text = "这是第" + std::to_string(i) + "句话，我们讨论一下下一个季度的计划和预算安排。";
        t.target_text = "This is sentence " + std::to_string(i) + ", about next quarter's plan and budget.";
        turns.push_back(std::move(t));
    }
    return turns;
}

// The turns of one set of a three-hour meeting.
inline std::vector<Turn> three_hour_turns() {
    return meeting_turns(1540);
}

}  // namespace halvet::bench
