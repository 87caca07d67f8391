/*
 * Runs child programs through posix_spawnp. The other functions all reach start(), which sets up
 * the child's descriptors and signals; they differ in who holds the pipes and who reaps.
 * run_process() does everything itself: it drains standard error to its end, then waits for the
 * child.
 */
#include "base/child_process.h"

#include "base/result.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace halvet::process {

Expected<pid_t, int> start(const std::vector<std::string>& argv, ChildStdio stdio) {
    if (argv.empty()) {
        return std::unexpected(EINVAL);
    }
    std::vector<char*> args;
    for (const auto& arg : argv) {
        // The pointers borrow the caller's strings, which outlive the spawn call. The cast only
        // meets the signature of posix_spawnp.
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 clears close-on-exec on the target only; the caller's originals still close at exec.
    if (stdio.stdin_fd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, stdio.stdin_fd, STDIN_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (stdio.stderr_fd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, stdio.stderr_fd, STDERR_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The application ignores SIGPIPE; the child gets the default back.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // Without this flag the signal set given above is ignored.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    // The failure is the return value, not errno, so the two destroy calls before the check cannot
    // overwrite it.
    const int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        return std::unexpected(rc);
    }
    return pid;
}

Result<pid_t> spawn_process(const std::vector<std::string>& argv, int stderr_fd) {
    if (argv.empty()) {
        return err("spawn: empty command");
    }
    auto pid = start(argv, {.stdin_fd = -1, .stderr_fd = stderr_fd});
    if (!pid) {
        return errf("spawn {}: {}", argv[0], std::strerror(pid.error()));
    }
    return *pid;
}

Result<PipedChild> spawn_piped(const std::vector<std::string>& argv) {
    // Both pipes are held by owning descriptors, so each early return closes what was opened so
    // far.
    auto input = fd::pipe_cloexec();
    if (!input) {
        return std::unexpected(input.error());
    }
    auto errors = fd::pipe_cloexec();
    if (!errors) {
        return std::unexpected(errors.error());
    }
    auto pid = start(argv, {.stdin_fd = input->read.get(), .stderr_fd = errors->write.get()});
    if (!pid) {
        return err(fd::errno_text(pid.error()));
    }
    // The child's ends are closed here, so end of input and end of its output are seen.
    return PipedChild{*pid, std::move(input->write), std::move(errors->read)};
}

Result<ProcessOutput> run_process(const std::vector<std::string>& argv) {
    // Tested here as well because the pipe error below already names argv[0].
    if (argv.empty()) {
        return err("spawn: empty command");
    }
    auto pipe = fd::pipe_cloexec();
    if (!pipe) {
        return errf("spawn {}: {}", argv[0], pipe.error());
    }
    auto spawned = spawn_process(argv, pipe->write.get());
    // The parent's write end must close before the read loop: while it is open, read() would never
    // report the end, even after the child exits.
    pipe->write.reset();
    if (!spawned) {
        return std::unexpected(spawned.error());
    }
    const pid_t pid = *spawned;
    ProcessOutput out;
    char buffer[4096];
    while (true) {
        // Reading comes before waitpid(). In the reverse order, a child that fills the pipe would
        // block on its write while the parent waits for it to exit.
        const ssize_t n = ::read(pipe->read.get(), buffer, sizeof(buffer));
        if (n > 0) {
            out.stderr_text.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    int status = 0;
    // An interrupted wait is repeated, so a signal to the parent does not leave the child
    // unreaped.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child that exits with 3 gives 3; one ended by SIGKILL, signal 9, gives 128 + 9 = 137.
    out.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    return out;
}

}  // namespace halvet::process
