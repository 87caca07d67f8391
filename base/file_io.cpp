/*
 * Reads whole files under a size cap, and replaces files by filling a temporary beside the target
 * and renaming it over. Both public writers meet in replace_with(); they differ in how they name
 * the temporary, which leftovers they clear and whether they create folders. Both readers open
 * first and then examine the open descriptor, so the file that was checked is the file that is
 * read.
 */
#include "base/file_io.h"

#include "base/fd.h"
#include "base/result.h"
#include "base/uuid.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace halvet::file_io {
namespace {

std::string cause(int error_number) {
    return fd::errno_text(error_number);
}

// Creates, fills and flushes the temporary file. The caller removes it on failure.
Result<Ok> write_temp(const std::filesystem::path& temp, std::string_view contents, mode_t mode) {
    // O_EXCL: the file is ours and new, so `mode` applies and a planted symlink is not followed.
    auto file = fd::open_cloexec(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
    if (!file) {
        // open_cloexec() restores errno, so the bare cause can be taken here and the public
        // writers decide what to put before it.
        return err(cause(errno));
    }
    // The umask may have narrowed the mode; the caller asked for exactly this one.
    if (::fchmod(file->get(), mode) != 0) {
        return err(cause(errno));
    }
    if (auto written = fd::write_all(file->get(), contents); !written) {
        return written;
    }
    // The data must reach the disk before the rename; otherwise a crash could leave the target's
    // name on an empty or partial file.
    if (::fsync(file->get()) != 0) {
        return err(cause(errno));
    }
    // Closed by hand because the destructor would drop an error that only shows up at close.
    return file->close();
}

// Makes the rename itself durable. Best effort: the new contents are already safe in the file.
void sync_folder(const std::filesystem::path& folder) {
    // A bare file name such as "X.json" has an empty parent path, which means the current folder.
    auto dir = fd::open_cloexec(folder.empty() ? "." : folder, O_RDONLY | O_DIRECTORY);
    if (dir) {
        ::fsync(dir->get());
    }
}

// Reads what `path` opened as; only a regular file within kMaxReadSize is taken.
Expected<std::string, ReadError> read_open(const std::filesystem::path& path, int fd) {
    // `unusable` is true when the path holds the wrong kind of thing or too much of it, and false
    // when a system call failed, since that may work another time.
    auto failed = [&](std::string_view why, bool unusable) {
        return std::unexpected(ReadError{fmt::format("read {}: {}", path.string(), why), unusable});
    };
    struct stat info = {};
    if (::fstat(fd, &info) != 0) {
        return failed(cause(errno), false);
    }
    // Linux lets a directory be opened read-only, so it has to be caught here rather than at open.
    if (S_ISDIR(info.st_mode)) {
        return failed(cause(EISDIR), true);
    }
    if (!S_ISREG(info.st_mode)) {
        return failed("not a regular file", true);
    }
    // Exactly 16 MiB (16,777,216 bytes) still passes; one byte more is refused before anything is
    // read.
    if (static_cast<std::uintmax_t>(info.st_size) > kMaxReadSize) {
        return failed("larger than 16 MiB", true);
    }
    std::string out;
    out.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[64 * 1024];
    // Reads until end of file instead of trusting st_size, which can be out of date, or 0 for
    // files under /proc that do have contents.
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return failed(cause(errno), false);
        }
        if (got == 0) {
            return out;
        }
        out.append(buffer, static_cast<std::size_t>(got));
        // The file may be growing while we read it.
        if (out.size() > kMaxReadSize) {
            // The size is tested after each chunk, so `out` passes the cap by at most 64 KiB.
            return failed("larger than 16 MiB", true);
        }
    }
}

// O_NONBLOCK: opening a FIFO with no writer would otherwise wait forever.
Result<fd::UniqueFd> open_for_read(const std::filesystem::path& path) {
    // O_NOCTTY keeps a terminal device at this path from becoming the controlling terminal of the
    // process.
    return fd::open_cloexec(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
}

// The step of a replace that failed, with the operating system's cause.
struct ReplaceFailure {
    // True when the rename failed, false for any step before it; write_atomic() names the target
    // in the first case and the temporary in the second.
    bool renaming = false;
    std::string cause;
};

// Renames the finished temporary over `target`; on any failure the temporary is removed.
Expected<Ok, ReplaceFailure> replace_with(const std::filesystem::path& temp, const std::filesystem::path& target,
                                          std::string_view contents, mode_t mode) {
    if (auto written = write_temp(temp, contents, mode); !written) {
        ::unlink(temp.c_str());
        return std::unexpected(ReplaceFailure{.renaming = false, .cause = std::move(written.error())});
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        // unlink() may overwrite errno, so the cause of the failed rename is saved first.
        int error_number = errno;
        ::unlink(temp.c_str());
        return std::unexpected(ReplaceFailure{.renaming = true, .cause = cause(error_number)});
    }
    // The target is already replaced at this point, so a failed folder sync is not reported as a
    // failed write.
    sync_folder(target.parent_path());
    return Ok{};
}

constexpr std::string_view kUserFolderTempSuffix = ".halvet-tmp";

// "<name>.<16 hex digits>.halvet-tmp" for the file name `name`.
bool is_our_leftover(std::string_view candidate, std::string_view name) {
    constexpr std::size_t kDigits = 16;
    // For the name "a.json" a match has 6 + 1 + 16 + 11 = 34 characters. The length is tested
    // first, which keeps the index and the substr() below in range.
    if (candidate.size() != name.size() + 1 + kDigits + kUserFolderTempSuffix.size() || !candidate.starts_with(name) ||
        candidate[name.size()] != '.' || !candidate.ends_with(kUserFolderTempSuffix)) {
        return false;
    }
    std::string_view digits = candidate.substr(name.size() + 1, kDigits);
    // Lower case only, as `{:02x}` writes the digits; any other character there means the file is
    // not one of ours.
    return std::all_of(digits.begin(), digits.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

std::filesystem::path temp_path_for(const std::filesystem::path& target) {
    std::filesystem::path temp = target;
    // Appending to the whole path keeps the temporary in the target's folder, because rename()
    // cannot cross file systems.
    temp += ".tmp";
    return temp;
}

Result<Ok> create_folders(const std::filesystem::path& folder, mode_t mode) {
    // Ends the recursion for relative paths: "a/b" leads to "a", then to the empty path.
    if (folder.empty()) {
        return Ok{};
    }
    struct stat info = {};
    // stat() follows links, so a symlink to a folder counts as an existing folder.
    if (::stat(folder.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) {
            return Ok{};
        }
        return errf("mkdir {}: {}", folder.string(), cause(ENOTDIR));
    }
    std::filesystem::path parent = folder.parent_path();
    // The root is its own parent, so without this test a failed stat() on it would recurse without
    // end.
    if (parent != folder) {
        if (auto made = create_folders(parent, mode); !made) {
            return made;
        }
    }
    // EEXIST is fine: another process may have made the folder since the stat(), and "a/b/" has
    // the parent "a/b", which the recursion has just made.
    if (::mkdir(folder.c_str(), mode) != 0 && errno != EEXIST) {
        return errf("mkdir {}: {}", folder.string(), cause(errno));
    }
    return Ok{};
}

Result<Ok> write_atomic(const std::filesystem::path& target, std::string_view contents, mode_t mode) {
    // `mode` is for the file; folders take the default 0700, since a folder without the execute
    // bit cannot be entered.
    if (auto made = create_folders(target.parent_path()); !made) {
        return made;
    }
    std::filesystem::path temp = temp_path_for(target);
    // A temporary file left by an interrupted earlier write would make O_EXCL fail.
    ::unlink(temp.c_str());
    auto replaced = replace_with(temp, target, contents, mode);
    if (!replaced) {
        const ReplaceFailure& failure = replaced.error();
        return errf("{} {}: {}", failure.renaming ? "rename" : "write",
                    failure.renaming ? target.string() : temp.string(), failure.cause);
    }
    return Ok{};
}

Result<Ok> write_atomic_in_user_folder(const std::filesystem::path& target, std::string_view contents, mode_t mode) {
    std::filesystem::path folder = target.parent_path();
    const std::string name = target.filename().string();
    std::error_code listing;
    // If the folder cannot be opened for listing, the loop body never runs, and a missing folder
    // is then reported by the failed open in replace_with().
    for (const auto& entry : std::filesystem::directory_iterator(folder.empty() ? "." : folder, listing)) {
        std::error_code ignored;
        // is_regular_file() follows links, so the is_symlink() test is what spares a link with a
        // matching name.
        if (is_our_leftover(entry.path().filename().string(), name) && entry.is_regular_file(ignored) &&
            !entry.is_symlink(ignored)) {
            ::unlink(entry.path().c_str());
        }
    }
    // Eight bytes at two digits each give the 16 digits is_our_leftover() expects; the two must
    // change together, or old leftovers are no longer found.
    std::array<std::uint8_t, 8> random{};
    fill_random(random);
    std::filesystem::path temp = target;
    temp += fmt::format(".{:02x}{}", fmt::join(random, ""), kUserFolderTempSuffix);
    auto replaced = replace_with(temp, target, contents, mode);
    if (!replaced) {
        return err(std::move(replaced.error().cause));
    }
    return Ok{};
}

Result<std::string> read_file(const std::filesystem::path& path) {
    auto file = open_for_read(path);
    if (!file) {
        // Built from errno rather than file.error(), whose text already starts with "open" and the
        // path.
        return errf("read {}: {}", path.string(), cause(errno));
    }
    auto text = read_open(path, file->get());
    if (!text) {
        return err(std::move(text.error().text));
    }
    return std::move(*text);
}

Expected<std::optional<std::string>, ReadError> read_file_if_exists(const std::filesystem::path& path) {
    auto file = open_for_read(path);
    if (!file) {
        // A missing parent folder or a dangling symlink also gives ENOENT, so both count as no
        // file.
        if (errno == ENOENT) {
            return std::nullopt;
        }
        // Not marked unusable: a refused open, for example for lack of permission, says nothing
        // about what the path holds.
        return std::unexpected(ReadError{fmt::format("read {}: {}", path.string(), cause(errno)), false});
    }
    auto text = read_open(path, file->get());
    if (!text) {
        return std::unexpected(std::move(text.error()));
    }
    return std::optional<std::string>(std::move(*text));
}

}  // namespace halvet::file_io
