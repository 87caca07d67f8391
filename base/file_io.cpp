#include "base/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/fd.h"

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
        return err(cause(errno));
    }
    // The umask may have narrowed the mode; the caller asked for exactly this one.
    if (::fchmod(file->get(), mode) != 0) {
        return err(cause(errno));
    }
    if (auto written = fd::write_all(file->get(), contents); !written) {
        return written;
    }
    if (::fsync(file->get()) != 0) {
        return err(cause(errno));
    }
    return file->close();
}

// Makes the rename itself durable. Best effort: the new contents are already safe in the file.
void sync_folder(const std::filesystem::path& folder) {
    auto dir = fd::open_cloexec(folder.empty() ? "." : folder, O_RDONLY | O_DIRECTORY);
    if (dir) {
        ::fsync(dir->get());
    }
}

Result<std::string> read_fd(int fd) {
    std::string out;
    struct stat info = {};
    if (::fstat(fd, &info) == 0 && info.st_size > 0) {
        out.reserve(static_cast<std::size_t>(info.st_size));
    }
    char buffer[64 * 1024];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return err(cause(errno));
        }
        if (got == 0) {
            return out;
        }
        out.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace

std::filesystem::path temp_path_for(const std::filesystem::path& target) {
    std::filesystem::path temp = target;
    temp += ".tmp";
    return temp;
}

Result<Ok> create_folders(const std::filesystem::path& folder, mode_t mode) {
    if (folder.empty()) {
        return Ok{};
    }
    struct stat info = {};
    if (::stat(folder.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) {
            return Ok{};
        }
        return errf("mkdir {}: {}", folder.string(), cause(ENOTDIR));
    }
    std::filesystem::path parent = folder.parent_path();
    if (parent != folder) {
        if (auto made = create_folders(parent, mode); !made) {
            return made;
        }
    }
    if (::mkdir(folder.c_str(), mode) != 0 && errno != EEXIST) {
        return errf("mkdir {}: {}", folder.string(), cause(errno));
    }
    return Ok{};
}

Result<Ok> write_atomic(const std::filesystem::path& target, std::string_view contents, mode_t mode) {
    std::filesystem::path folder = target.parent_path();
    if (auto made = create_folders(folder); !made) {
        return made;
    }
    std::filesystem::path temp = temp_path_for(target);
    // A temporary file left by an interrupted earlier write would make O_EXCL fail.
    ::unlink(temp.c_str());
    if (auto written = write_temp(temp, contents, mode); !written) {
        ::unlink(temp.c_str());
        return errf("write {}: {}", temp.string(), written.error());
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        int error_number = errno;
        ::unlink(temp.c_str());
        return errf("rename {}: {}", target.string(), cause(error_number));
    }
    sync_folder(folder);
    return Ok{};
}

Result<std::string> read_file(const std::filesystem::path& path) {
    auto file = fd::open_cloexec(path, O_RDONLY);
    if (!file) {
        return errf("read {}: {}", path.string(), cause(errno));
    }
    return context(read_fd(file->get()), fmt::format("read {}", path.string()));
}

Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path) {
    auto file = fd::open_cloexec(path, O_RDONLY);
    if (!file) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        return errf("read {}: {}", path.string(), cause(errno));
    }
    auto text = read_fd(file->get());
    if (!text) {
        return errf("read {}: {}", path.string(), text.error());
    }
    return std::optional<std::string>(std::move(*text));
}

}  // namespace halvet::file_io
