// Fixtures shared by the shell tests: a map-backed environment, a temporary folder and a settable clock.
#pragma once

#include "app/core/support/app_paths.h"
#include "testing/temp_dir.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include <unistd.h>

namespace halvet::testing_shell {

struct FakeEnv {
    std::map<std::string, std::string, std::less<>> variables;
    std::optional<std::string> user_db_home;

    // Both callbacks capture copies of the fields, so an Environment already handed out doesn't
    // see later edits; call this again after changing variables or user_db_home. A name missing
    // from the map reads as nullopt, not as an empty string.
    app_paths::Environment environment() const {
        return app_paths::Environment{
            .variable = [vars = variables](std::string_view name) -> std::optional<std::string> {
                auto found = vars.find(name);
                if (found == vars.end()) {
                    return std::nullopt;
                }
                return found->second;
            },
            .user_db_home = [home = user_db_home] { return home; },
        };
    }
};

using TempDir = testing::TempDir;

// A wall clock that tests move by hand; safe to read from the writer thread.
class FakeClock {
public:
    explicit FakeClock(std::chrono::system_clock::time_point start) : m_ticks(start.time_since_epoch().count()) {}
    std::chrono::system_clock::time_point now() const {
        return std::chrono::system_clock::time_point(std::chrono::system_clock::duration(m_ticks.load()));
    }
    void set(std::chrono::system_clock::time_point time) { m_ticks.store(time.time_since_epoch().count()); }

private:
    // Kept as a bare tick count so that set and now can run on different threads; a time_point is
    // rebuilt on each read.
    std::atomic<std::chrono::system_clock::rep> m_ticks;
};

inline std::chrono::system_clock::time_point utc(int year, unsigned month, unsigned day, int hours = 0, int minutes = 0,
                                                 int seconds = 0, int micros = 0) {
    using namespace std::chrono;
    // The time parts are added as plain durations and aren't held to their usual ranges: utc(2024,
    // 1, 2, 25) is 01:00 on 3 January 2024.
    return sys_days{std::chrono::year{year} / month / day} + hours * 1h + minutes * 1min + seconds * 1s +
           microseconds{micros};
}

// A path that can't be opened gives an empty string, the same as an empty file, so a test that
// cares must check existence itself.
inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace halvet::testing_shell
