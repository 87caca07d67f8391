/*
 * Decides at start-up whether this process may run, by a scan of the process table followed by a
 * file lock. admit() drives both: it looks under proc_root for a copy, offers it the launch
 * through the activate callback, and tries the lock when there is no copy or the copy does not
 * take the launch. The descriptor returned on success is the lock itself, so closing it early
 * would let a second copy in. Refusals carry the exit status and both texts ready to print.
 */
#include "app/core/shell/single_instance.h"

#include "base/file_io.h"
#include "base/result.h"
#include "base/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace halvet::single_instance {
namespace {

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; });
    return out;
}

// The whole name must be a positive number: "123" gives 123, while "12a" leaves a rest, "self" has
// no digits, "0" is not positive and a number too large for pid_t sets ec.
std::optional<pid_t> parse_pid(std::string_view name) {
    pid_t pid = 0;
    const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (ec != std::errc() || end != name.data() + name.size() || pid <= 0) {
        return std::nullopt;
    }
    return pid;
}

// The kernel's name of the process (comm), without the trailing line feed.
std::optional<std::string> process_name(const std::filesystem::path& dir) {
    std::ifstream file(dir / "comm", std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    std::string name((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (!name.empty() && name.back() == '\n') {
        name.pop_back();
    }
    return name;
}

std::string errno_text(int error) {
    return std::strerror(error);
}

}  // namespace

bool is_app_process_name(std::string_view name) {
    const std::string decoded = text::decode_utf8_lossy(name);
    // kProcessName is ASCII, so its byte size equals its code point count. Its 10 characters also
    // fit the 15 bytes the kernel keeps of a process name, so it is not cut short in comm.
    return text::code_point_count(decoded) == kProcessName.size() && ascii_lower(decoded) == kProcessName;
}

std::optional<RunningCopy> find_running_copy(const std::filesystem::path& proc_root, pid_t own_pid, uid_t uid) {
    std::vector<pid_t> pids;
    std::error_code ec;
    // The error_code overloads do not throw. A scan that cannot start yields no ids, and one that
    // fails midway still uses the ids collected so far.
    for (std::filesystem::directory_iterator it(proc_root, ec), end; !ec && it != end; it.increment(ec)) {
        if (auto pid = parse_pid(it->path().filename().native())) {
            pids.push_back(*pid);
        }
    }
    std::ranges::sort(pids);
    for (const pid_t pid : pids) {
        if (pid == own_pid) {
            continue;
        }
        const auto dir = proc_root / std::to_string(pid);
        struct stat info {};
        // A process's directory in /proc normally belongs to its effective user, which is why
        // admit() compares with geteuid() by default.
        if (::stat(dir.c_str(), &info) != 0 || info.st_uid != uid) {
            continue;  // gone meanwhile, or another user's
        }
        auto name = process_name(dir);
        if (name && is_app_process_name(*name)) {
            return RunningCopy{text::decode_utf8_lossy(*name), pid};
        }
    }
    return std::nullopt;
}

std::string already_running_message(const RunningCopy& copy, bool activated) {
    return fmt::format(
        "another Halvet instance is already running ({}, pid {}, activated={}); quit it before launching this copy",
        copy.name, copy.pid, activated);
}

Expected<fd::UniqueFd, LockFailure> lock_data_dir(const std::filesystem::path& dir) {
    if (auto made = file_io::create_folders(dir); !made) {
        // create_folders words its errors "mkdir {}: {cause}"; the message names the data folder and the cause.
        const std::string& error = made.error();
        // The last ": " is taken because the path may contain one too: "mkdir /a: b: Permission
        // denied" gives "Permission denied".
        const auto colon = error.rfind(": ");
        const std::string cause = colon == std::string::npos ? error : error.substr(colon + 2);
        return std::unexpected(LockFailure{false, fmt::format("create app data dir {}: {}", dir.string(), cause)});
    }
    const auto path = dir / kLockFileName;
    // The mode applies just when the file is created. A flock belongs to the open file
    // description, so a child process that inherited the descriptor would keep the lock alive
    // after this process ends.
    auto file = fd::open_cloexec(path, O_WRONLY | O_CREAT, 0600);
    if (!file) {
        return std::unexpected(
            LockFailure{false, fmt::format("open instance lock {}: {}", path.string(), errno_text(errno))});
    }
    int rc = 0;
    do {
        // LOCK_NB makes a taken lock return EWOULDBLOCK at once instead of hanging start-up; a
        // call interrupted by a signal is repeated.
        rc = ::flock(file->get(), LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int error = errno;
        if (error == EWOULDBLOCK) {
            return std::unexpected(LockFailure{true, {}});
        }
        return std::unexpected(
            LockFailure{false, fmt::format("lock instance file {}: {}", path.string(), errno_text(error))});
    }
    return std::move(*file);
}

Expected<fd::UniqueFd, Refusal> admit(const Options& options) {
    const pid_t own = options.own_pid != 0 ? options.own_pid : ::getpid();
    const uid_t uid = options.uid != static_cast<uid_t>(-1) ? options.uid : ::geteuid();
    auto running = [](const RunningCopy& copy, bool activated) {
        std::string message = already_running_message(copy, activated);
        std::string line = fmt::format("Halvet: {}\n", message);
        return std::unexpected(Refusal{0, std::move(message), std::move(line)});
    };
    // A copy that takes the hand-over runs. One that does not may be starting at this same instant and see this one
    // in turn: the lock decides which of the two runs.
    const std::optional<RunningCopy> copy = find_running_copy(options.proc_root, own, uid);
    if (copy && options.activate && options.activate(*copy)) {
        return running(*copy, true);
    }
    auto failed = [](std::string error) {
        return std::unexpected(
            Refusal{1, fmt::format("single-instance check failed: {}", error), fmt::format("Halvet: {}\n", error)});
    };
    // The folder result is looked at after the scan, so a running copy can take the launch even
    // when the folder lookup failed.
    if (!options.data_dir) {
        return failed(options.data_dir.error());
    }
    auto lock = lock_data_dir(*options.data_dir);
    if (!lock) {
        // With a copy from the scan the message can give its name and pid. Without one, for
        // example when the holder started after the scan, it can just say that the lock is taken.
        if (lock.error().held && copy) {
            return running(*copy, false);
        }
        if (lock.error().held) {
            return std::unexpected(Refusal{1, "another Halvet instance already holds the process lock",
                                           "Halvet: another instance is already running\n"});
        }
        return failed(std::move(lock.error().error));
    }
    return std::move(*lock);
}

}  // namespace halvet::single_instance
