// Real helper processes for the single-instance tests: a sleeper running under a chosen process name, and a child
// that holds an flock on a file until it is told to let go.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace halvet::testing_shell {

inline std::string comm_of(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(file, name);
    return name;
}

// Polls a condition that another process makes true; gives up after 20 s.
template <typename F>
bool eventually(F condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));  // polling a condition, not waiting out a time
    }
    return condition();
}

// `sleep` started through a link called `name`, so the kernel knows the process by that name.
class NamedSleeper {
public:
    NamedSleeper(const std::filesystem::path& folder, const std::string& name) {
        const auto link = folder / name;
        std::filesystem::create_symlink("/bin/sleep", link);
        std::string program = link.string();
        std::string seconds = "600";
        char* argv[] = {program.data(), seconds.data(), nullptr};
        if (::posix_spawn(&m_pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) {
            m_pid = 0;
            return;
        }
        eventually([&] { return comm_of(m_pid) == name.substr(0, 15); });
    }
    ~NamedSleeper() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    NamedSleeper(const NamedSleeper&) = delete;
    NamedSleeper& operator=(const NamedSleeper&) = delete;

    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = 0;
};

// A child process (of the test executable's name) holding an exclusive flock on `file` until destroyed.
class LockHolder {
public:
    explicit LockHolder(const std::filesystem::path& file) {
        int ready[2];
        int release[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0) {
            return;
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            // Only system calls from here on: the parent has other threads.
            ::close(release[1]);
            ::close(ready[0]);
            const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            const char ok = (fd >= 0 && ::flock(fd, LOCK_EX) == 0) ? '1' : '0';
            (void)!::write(ready[1], &ok, 1);
            char byte = 0;
            (void)!::read(release[0], &byte, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        m_release = release[1];
        char ok = '0';
        m_locked = ::read(ready[0], &ok, 1) == 1 && ok == '1';
        ::close(ready[0]);
    }
    ~LockHolder() {
        if (m_release >= 0) {
            ::close(m_release);
        }
        if (m_pid > 0) {
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    bool locked() const { return m_locked; }

private:
    pid_t m_pid = 0;
    int m_release = -1;
    bool m_locked = false;
};

}  // namespace halvet::testing_shell
