// A program run as a child process by a test: started with its own arguments, environment and folder, its standard
// error (and, when asked, its standard output) read back, waited for, signalled, and killed at destruction when still
// running. Conditions another process makes true are polled with `eventually`.
//
//   ChildProcess child({.program = path, .arguments = {"--flag"}, .environment = with_environment({"A=1"})});
//   if (!eventually([&] { return std::filesystem::exists(marker); })) { ...fail... }
//   child.signal(SIGKILL);
//   auto code = child.wait_exit();     // none: killed by a signal, or still running at the limit
//
// With `own_processes`, the child runs in a process and mount namespace of its own (it is process 1 there, and /proc
// lists only it and its children), so a program that looks for other copies of itself finds none; this needs the
// right to make namespaces (root, or CAP_SYS_ADMIN), and without it nothing starts (`pid()` is 0).
//
// Thread rule: one thread per ChildProcess.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace halvet::testing {

// Polls a condition that another process makes true; gives up after `limit`.
template <typename F>
bool eventually(F condition, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // polling a condition, not waiting out a time
    }
    return condition();
}

// This process's environment with each "NAME=value" of `overrides` replacing the variable of that name.
inline std::vector<std::string> with_environment(const std::vector<std::string>& overrides) {
    const auto name_of = [](std::string_view item) { return item.substr(0, item.find('=')); };
    std::vector<std::string> env;
    for (char** item = environ; *item != nullptr; ++item) {
        const std::string_view text = *item;
        bool replaced = false;
        for (const std::string& override_item : overrides) {
            replaced = replaced || name_of(override_item) == name_of(text);
        }
        if (!replaced) {
            env.emplace_back(text);
        }
    }
    env.insert(env.end(), overrides.begin(), overrides.end());
    return env;
}

class ChildProcess {
public:
    struct Options {
        std::string program;
        std::vector<std::string> arguments;
        std::vector<std::string> environment;  // the whole environment of the child
        std::optional<std::filesystem::path> directory;
        bool read_stdout = false;    // standard output read back with standard error, in one text
        bool own_processes = false;  // in namespaces of its own, seeing no other process
    };

    explicit ChildProcess(Options options) {
        std::vector<std::string> args = {options.program};
        args.insert(args.end(), options.arguments.begin(), options.arguments.end());
        std::vector<char*> argv;
        for (auto& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& item : options.environment) {
            envp.push_back(item.data());
        }
        envp.push_back(nullptr);

        int pipe[2];
        if (::pipe2(pipe, O_CLOEXEC) != 0) {
            return;
        }
        if (options.own_processes) {
            m_pid = spawn_alone({.program = options.program.c_str(),
                                 .argv = argv.data(),
                                 .envp = envp.data(),
                                 .directory = options.directory ? options.directory->c_str() : nullptr,
                                 .output = pipe[1],
                                 .read_stdout = options.read_stdout});
        } else {
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_adddup2(&actions, pipe[1], STDERR_FILENO);
            if (options.read_stdout) {
                posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
            }
            if (options.directory) {
                posix_spawn_file_actions_addchdir_np(&actions, options.directory->c_str());
            }
            if (::posix_spawn(&m_pid, options.program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
                m_pid = 0;
            }
            posix_spawn_file_actions_destroy(&actions);
        }
        ::close(pipe[1]);
        m_output = pipe[0];
        ::fcntl(m_output, F_SETFL, O_NONBLOCK);
    }
    ~ChildProcess() {
        if (m_pid > 0 && !m_status) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_output >= 0) {
            ::close(m_output);
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return m_pid; }

    bool signal(int number) const { return m_pid > 0 && ::kill(m_pid, number) == 0; }

    // True once the child has ended (reaped here); reads its output meanwhile.
    bool ended() {
        drain();
        int status = 0;
        if (m_pid > 0 && !m_status && ::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_status = status;
        }
        return m_status.has_value();
    }

    // The exit code once it has exited; none when it never ends within `limit` or a signal ended it.
    std::optional<int> wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        eventually([&] { return ended(); }, limit);
        drain();
        if (!m_status || !WIFEXITED(*m_status)) {
            return std::nullopt;
        }
        return WEXITSTATUS(*m_status);
    }

    // The signal that ended it; none while it runs or when it exited.
    std::optional<int> end_signal() const {
        return m_status && WIFSIGNALED(*m_status) ? std::optional<int>(WTERMSIG(*m_status)) : std::nullopt;
    }

    const std::string& output() {
        drain();
        return m_output_text;
    }

private:
    struct Launch {
        const char* program;
        char* const* argv;
        char* const* envp;
        const char* directory;  // none: this process's
        int output;
        bool read_stdout;
    };

    // In the new namespaces: private mounts, a /proc of the new process namespace, then the program. Only calls that
    // are safe in a child of a threaded process.
    static int enter_alone(void* arg) {
        const Launch& launch = *static_cast<const Launch*>(arg);
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0 ||
            ::dup2(launch.output, STDERR_FILENO) < 0 ||
            (launch.read_stdout && ::dup2(launch.output, STDOUT_FILENO) < 0) ||
            (launch.directory != nullptr && ::chdir(launch.directory) != 0)) {
            ::_exit(127);
        }
        ::execve(launch.program, launch.argv, launch.envp);
        ::_exit(127);
    }

    // The child's id as this process sees it; 0 when the namespaces could not be made.
    static pid_t spawn_alone(const Launch& launch) {
        // The child runs on a copy of this memory, so a stack of this process's heap serves it.
        std::vector<char> stack(256 * 1024);
        const pid_t pid = ::clone(enter_alone, stack.data() + stack.size(), CLONE_NEWPID | CLONE_NEWNS | SIGCHLD,
                                  const_cast<Launch*>(&launch));
        return pid > 0 ? pid : 0;
    }

    void drain() {
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::read(m_output, buffer, sizeof buffer)) > 0) {
            m_output_text.append(buffer, static_cast<std::size_t>(n));
        }
    }

    pid_t m_pid = 0;
    int m_output = -1;
    std::string m_output_text;
    std::optional<int> m_status;
};

}  // namespace halvet::testing
