// A meeting database in its own temporary folder for one benchmark: the store's context points there until the
// benchmark ends, and the folder is removed then.
#pragma once

#include "app/core/store/db.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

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

}  // namespace halvet::bench
