// One running copy per user. Start-up looks for another "halvet-app" process of the same user first and hands the
// launch to it; when none takes it, an exclusive lock on "instance.lock" in the data folder decides, held for the
// life of the process (two copies started together each see the other, and exactly one gets the lock).
//
//   auto admitted = single_instance::admit({.data_dir = app_paths::app_data_dir(), .activate = hand_over});
//   if (!admitted) { report(admitted.error()); return admitted.error().exit_status; }
//   fd::UniqueFd lock = std::move(*admitted);   // keep it open until the process ends
//
// Free functions; called once from the main thread before anything else starts.
#pragma once

#include "base/fd.h"
#include "base/result.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace halvet::single_instance {

inline constexpr std::string_view kProcessName = "halvet-app";
inline constexpr std::string_view kLockFileName = "instance.lock";

struct RunningCopy {
    std::string name;
    pid_t pid = 0;
};

// True when a process name (lossily decoded as UTF-8) is the application's name, ignoring ASCII letter case.
bool is_app_process_name(std::string_view name);

// The first process under `proc_root` (lowest id first) other than `own_pid`, owned by `uid`, whose name is the
// application's. Processes of other users never count, so copies of different users run side by side.
std::optional<RunningCopy> find_running_copy(const std::filesystem::path& proc_root, pid_t own_pid, uid_t uid);

// "another Halvet instance is already running ({}, pid {}, activated={}); quit it before launching this copy"
std::string already_running_message(const RunningCopy& copy, bool activated);

// Why this process must not start.
struct Refusal {
    int exit_status = 1;      // 0 only when another copy runs and was told about this launch
    std::string log_message;  // logged at error level
    std::string stderr_text;  // written to standard error as it is
};

struct Options {
    std::filesystem::path proc_root = "/proc";
    pid_t own_pid = 0;                   // 0: this process
    uid_t uid = static_cast<uid_t>(-1);  // -1: this process's effective user
    Result<std::filesystem::path> data_dir = std::unexpected(std::string("no data folder"));
    // Hands this launch to the copy found; returns whether it took it ("activated").
    std::function<bool(const RunningCopy&)> activate;
};

// The held lock on success; otherwise what to report and the exit status.
Expected<fd::UniqueFd, Refusal> admit(const Options& options);

struct LockFailure {
    bool held = false;  // another process holds the lock
    std::string
        error;  // otherwise: "create app data dir {}: {}", "open instance lock {}: {}", "lock instance file {}: {}"
};

// Takes the lock in `dir`, creating the folder (0700) and the file (0600) when missing. The file is never written
// or deleted; a file left by an earlier run carries no lock.
Expected<fd::UniqueFd, LockFailure> lock_data_dir(const std::filesystem::path& dir);

}  // namespace halvet::single_instance
