// Installing an update: the archive is streamed to a private work folder, its Ed25519 signature checked, unpacked
// with libzip into that folder (no entry may land outside it), and the new install folder staged beside the
// installed one and swapped in by renames, the old one put back on any failure. Then the restart.
//
//   auto [tx, rx] = rt::channel<InstallEvent>();
//   runtime.spawn(updater::download_and_swap(job, tx));   // Progress..., Installing, Done
//   updater::relaunch(install_dir);                        // the new build waits for this process to end
//
// Error texts are the updater's status texts ("download HTTP 404 Not Found", "unzip failed: ...", ...).
// Functions of one install run on one task at a time.
#pragma once

#include "base/result.h"
#include "base/rt/channel.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include <sys/types.h>

namespace halvet::updater {

struct InstallProgress {
    std::optional<std::uint8_t> percent;
    friend bool operator==(const InstallProgress&, const InstallProgress&) = default;
};
struct InstallStarted {
    friend bool operator==(const InstallStarted&, const InstallStarted&) = default;
};
struct InstallDone {
    Result<Ok> result;
    friend bool operator==(const InstallDone&, const InstallDone&) = default;
};
using InstallEvent = std::variant<InstallProgress, InstallStarted, InstallDone>;

using RenameFn = std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)>;

struct InstallJob {
    std::string url;
    std::optional<std::string> signature;  // base64
    std::string public_key;                // base64 of the raw 32 bytes
    std::filesystem::path install_dir;
    // A private folder made for this install (0700); the archive and the unpacked tree go there.
    std::filesystem::path work_dir;
    std::string extra_ca_pem;
    // How the swap renames; tests make one fail.
    RenameFn rename;
};

inline constexpr std::string_view kArchiveName = "Halvet.zip";
inline constexpr std::string_view kAfterUpdateOption = "--after-update=";

// https, or http to this machine.
bool acceptable_download_url(std::string_view url);

// Whether `public_key` is base64 of a raw 32-byte Ed25519 key; a build without one can install nothing.
bool usable_public_key(std::string_view public_key);

// Whether `signature` (base64) is the Ed25519 signature of the file's bytes under `public_key` (base64, raw 32
// bytes). Errors: "update signature missing", "no update signing key configured", "update signature does not
// match", or a read failure.
Result<Ok> verify_signature(const std::filesystem::path& archive, const std::optional<std::string>& signature,
                            std::string_view public_key);

// Unpacks every entry into `dest` (which must exist). Refuses absolute names, ".." and symbolic links that are
// absolute or lead outside `dest`; links inside are made after every file, so nothing is written through one.
// Error: the cause (callers add "unzip failed: ").
Result<Ok> unpack(const std::filesystem::path& archive, const std::filesystem::path& dest);

// The first top-level folder (in listing order, not a link) of `dir` that holds bin/halvet-app.
std::optional<std::filesystem::path> find_dot_app(const std::filesystem::path& dir);

// Replaces `install_dir` with a copy of `bundle`: staged beside it, swapped by two renames, the old folder restored
// when the second fails. Error: "install failed: {}".
Result<Ok> install_extracted(const std::filesystem::path& bundle, const std::filesystem::path& install_dir,
                             const RenameFn& rename);

// The worker: download, verify, unpack, find, install; each event to `events` (a send that fails is ignored).
boost::asio::awaitable<Result<Ok>> download_and_swap_inner(InstallJob job, rt::Sender<InstallEvent> events);
// The same, ending with InstallDone.
boost::asio::awaitable<void> download_and_swap(InstallJob job, rt::Sender<InstallEvent> events);

// Runs a program (no shell) to its end. Errors: "{program}: {cause}" when it cannot start, "{program} failed:
// {trimmed standard error}" when it fails.
Result<Ok> run(const std::string& program, const std::vector<std::string>& arguments);

// Starts the install folder's executable with kAfterUpdateOption and our pid; the caller then quits.
Result<pid_t> relaunch(const std::filesystem::path& install_dir);

// The pid named by kAfterUpdateOption among the arguments, if any.
std::optional<pid_t> after_update_pid(const std::vector<std::string>& arguments);

// Waits until the process has ended (a zombie counts as ended), at most `limit`; false when it still runs.
bool wait_for_process_end(pid_t pid, std::chrono::milliseconds limit);

}  // namespace halvet::updater
