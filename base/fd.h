// File descriptors that are never inherited by child processes, owned by an RAII handle.
//
//   auto file = fd::open_cloexec(path, O_RDONLY);
//   if (!file) return err(file.error());          // "open {path}: {cause}"
//   ::read(file->get(), buffer, size);            // closed when `file` goes out of scope
//
//   auto pipe = fd::pipe_cloexec();               // pipe->read, pipe->write
//   auto sent = fd::write_all(pipe->write.get(), bytes);
#pragma once

#include "base/result.h"

#include <filesystem>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace halvet::fd {

// Owns one file descriptor and closes it on destruction. Not thread-safe: one owner at a time.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    ~UniqueFd() { reset(); }

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    explicit operator bool() const { return valid(); }

    // Gives up ownership without closing.
    int release();
    // Closes the held descriptor (if any) and takes `fd`.
    void reset(int fd = -1);
    // Closes the held descriptor and reports the close error, which matters after writes (NFS, quotas).
    Result<Ok> close();

private:
    int m_fd = -1;
};

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

// open(2) with O_CLOEXEC always added. Error: "open {path}: {cause}"; errno still holds the cause afterwards, for
// callers that branch on it (ENOENT).
Result<UniqueFd> open_cloexec(const std::filesystem::path& path, int flags, mode_t mode = 0);

// pipe2(2) with O_CLOEXEC; `flags` may add O_NONBLOCK. Error: "pipe: {cause}"; errno is kept as for open_cloexec.
Result<Pipe> pipe_cloexec(int flags = 0);

// write(2) until every byte is written, retrying after signals. Error: the cause alone ("Broken pipe"); a write
// that takes nothing gives "write accepted nothing".
Result<Ok> write_all(int fd, std::string_view bytes);

// The operating system's description of an errno value ("No such file or directory").
std::string errno_text(int error_number);

}  // namespace halvet::fd
