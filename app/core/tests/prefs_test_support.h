// Fixtures shared by the preferences and secrets tests: an application data folder in a temporary folder, reached
// through an injected environment.
#pragma once

#include "app/core/tests/support/shell_test_support.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace halvet::testing_shell {

// XDG_DATA_HOME inside a temporary folder; the application data folder is not created.
struct DataHome {
    TempDir temp;
    FakeEnv fake;

    DataHome() { fake.variables["XDG_DATA_HOME"] = (temp.path() / "data").string(); }
    std::filesystem::path app_dir() const { return temp.path() / "data" / "app.halvet.Halvet"; }
    app_paths::Environment env() const { return fake.environment(); }
};

// An environment in which no folder can be resolved (no HOME, no user database entry).
inline app_paths::Environment homeless_env() {
    return FakeEnv{}.environment();
}

inline unsigned mode_of(const std::filesystem::path& path) {
    struct stat info = {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

inline void write_text(const std::filesystem::path& path, std::string_view text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
}

inline std::vector<std::string> file_names(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace halvet::testing_shell
