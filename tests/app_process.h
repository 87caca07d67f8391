// Runs the real executable as a child process in a private home: its own data, state, config and runtime folders,
// the offscreen platform, and its standard error read back.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace halvet::testing_app {

// Polls a condition that another process makes true; gives up after 60 s.
template <typename F>
bool eventually(F condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // polling a condition, not waiting out a time
    }
    return condition();
}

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

// One run of the executable; killed at destruction when still running.
class AppProcess {
public:
    AppProcess(const std::string& program, const PrivateHome& home, std::vector<std::string> arguments = {}) {
        std::vector<std::string> args = {program};
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        auto env = home.environment();
        std::vector<char*> envp;
        for (auto& item : env) {
            envp.push_back(item.data());
        }
        envp.push_back(nullptr);

        int pipe[2];
        if (::pipe2(pipe, O_CLOEXEC) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe[1], STDERR_FILENO);
        posix_spawn_file_actions_addchdir_np(&actions, home.path().c_str());
        if (::posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
            m_pid = 0;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe[1]);
        m_stderr = pipe[0];
        ::fcntl(m_stderr, F_SETFL, O_NONBLOCK);
    }
    ~AppProcess() {
        if (m_pid > 0 && !m_status) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_stderr >= 0) {
            ::close(m_stderr);
        }
    }
    AppProcess(const AppProcess&) = delete;
    AppProcess& operator=(const AppProcess&) = delete;

    pid_t pid() const { return m_pid; }

    // The exit status once it has ended (polled, reading standard error meanwhile); none when it never ends.
    std::optional<int> wait_exit() {
        eventually([&] {
            drain();
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_status = status;
            }
            return m_status.has_value();
        });
        drain();
        if (!m_status || !WIFEXITED(*m_status)) {
            return std::nullopt;
        }
        return WEXITSTATUS(*m_status);
    }

    // True once the main window is up; false when the process ended first.
    bool wait_ready() {
        return eventually([&] {
                   drain();
                   int status = 0;
                   if (!m_status && ::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                       m_status = status;
                   }
                   return m_status.has_value() || catches_sigterm(m_pid);
               }) &&
               !m_status;
    }

    const std::string& stderr_text() {
        drain();
        return m_stderr_text;
    }

private:
    void drain() {
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::read(m_stderr, buffer, sizeof buffer)) > 0) {
            m_stderr_text.append(buffer, static_cast<std::size_t>(n));
        }
    }

    pid_t m_pid = 0;
    int m_stderr = -1;
    std::string m_stderr_text;
    std::optional<int> m_status;
};

}  // namespace halvet::testing_app
