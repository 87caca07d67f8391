// Runs the real executable as a child process in a private home: its own data, state, config and runtime folders,
// the offscreen platform, and its standard error read back (testing/child_process.h runs it).
#pragma once

#include "app/core/shell/single_instance.h"
#include "testing/child_process.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <signal.h>
#include <unistd.h>

extern char** environ;

namespace halvet::testing_app {

using halvet::testing::eventually;

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// The app installs its SIGTERM handler only after the main window is shown; /proc tells us when that happened.
inline bool catches_sigterm(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigCgt:", 0) == 0) {
            const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
            return (mask >> (SIGTERM - 1)) & 1ULL;
        }
    }
    return false;
}

// Another copy of this user (another test run on the machine) would answer the process check first, and a launch
// would then wait on that copy's hand-over instead of starting. The check is the application's own, so copies of
// other users, which it ignores, do not count.
inline bool foreign_copy_running() {
    return single_instance::find_running_copy("/proc", ::getpid(), ::geteuid()).has_value();
}

class PrivateHome {
public:
    PrivateHome() {
        std::string pattern = (std::filesystem::temp_directory_path() / "halvet-app-test.XXXXXX").string();
        m_path = ::mkdtemp(pattern.data());
        std::filesystem::create_directories(m_path / "runtime");
        std::filesystem::permissions(m_path / "runtime", std::filesystem::perms::owner_all);
    }
    ~PrivateHome() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    PrivateHome(const PrivateHome&) = delete;
    PrivateHome& operator=(const PrivateHome&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path data_dir() const { return m_path / "data" / "app.halvet.Halvet"; }
    std::filesystem::path log_dir() const { return m_path / "state" / "Halvet" / "logs"; }

    // Everything the logs hold so far.
    std::string logs() const {
        std::string all;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(log_dir(), ec)) {
            all += read_file(entry.path());
        }
        return all;
    }

    std::vector<std::string> environment() const {
        std::vector<std::string> env;
        for (char** item = environ; *item != nullptr; ++item) {
            const std::string text = *item;
            const std::string name = text.substr(0, text.find('='));
            if (name != "HOME" && name.rfind("XDG_", 0) != 0 && name != "QT_QPA_PLATFORM") {
                env.push_back(text);
            }
        }
        env.push_back("QT_QPA_PLATFORM=offscreen");
        env.push_back("HOME=" + m_path.string());
        env.push_back("XDG_STATE_HOME=" + (m_path / "state").string());
        env.push_back("XDG_DATA_HOME=" + (m_path / "data").string());
        env.push_back("XDG_CONFIG_HOME=" + (m_path / "config").string());
        env.push_back("XDG_RUNTIME_DIR=" + (m_path / "runtime").string());
        return env;
    }

private:
    std::filesystem::path m_path;
};

// Whether a run sees the machine's other processes, other copies of the application among them, or only its own
// (halvet::testing::ChildProcess's `own_processes`).
enum class Processes { Shared, Own };

// One run of the executable in `home`, its standard error read back; killed at destruction when still running.
class AppProcess : public halvet::testing::ChildProcess {
public:
    AppProcess(const std::string& program, const PrivateHome& home, std::vector<std::string> arguments = {},
               Processes processes = Processes::Shared)
        : ChildProcess({.program = program,
                        .arguments = std::move(arguments),
                        .environment = home.environment(),
                        .directory = home.path(),
                        .own_processes = processes == Processes::Own}) {}

    // True once the main window is up; false when the process ended first.
    bool wait_ready() {
        return eventually([&] { return ended() || catches_sigterm(pid()); }) && !ended();
    }

    const std::string& stderr_text() { return output(); }
};

}  // namespace halvet::testing_app
