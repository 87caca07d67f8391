/*
 * Wraps the POSIX descriptor calls so that opening yields an owning handle and failure yields a
 * text made from errno. A handle that owns nothing holds -1, and moves, release() and reset() keep
 * to that value so that one descriptor has one owner.
 */
#include "base/fd.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace halvet::fd {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        // The source is emptied before the old descriptor here is closed, so the two handles never
        // hold the same number.
        reset(other.release());
    }
    return *this;
}

int UniqueFd::release() {
    int fd = m_fd;
    m_fd = -1;
    return fd;
}

void UniqueFd::reset(int fd) {
    if (m_fd >= 0) {
        // Linux releases the descriptor even when close fails (also on EINTR), so never retry.
        ::close(m_fd);
    }
    m_fd = fd;
}

Result<Ok> UniqueFd::close() {
    // Ownership is dropped first, so the destructor cannot close the same number again, whatever
    // close() returns.
    int fd = release();
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) {
        return err(errno_text(errno));
    }
    return Ok{};
}

Result<UniqueFd> open_cloexec(const std::filesystem::path& path, int flags, mode_t mode) {
    int fd = -1;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // Building the message can change errno, so the cause is saved first and put back
        // afterwards.
        int error_number = errno;
        auto failure = errf("open {}: {}", path.string(), errno_text(error_number));
        errno = error_number;
        return failure;
    }
    return UniqueFd(fd);
}

Result<Pipe> pipe_cloexec(int flags) {
    int fds[2] = {-1, -1};
    if (::pipe2(fds, flags | O_CLOEXEC) != 0) {
        int error_number = errno;
        auto failure = errf("pipe: {}", errno_text(error_number));
        errno = error_number;
        return failure;
    }
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

Result<Ok> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return err(errno_text(errno));
        }
        if (written == 0) {
            // Nothing taken and no error: retrying could spin for ever.
            return err("write accepted nothing");
        }
        // A write may take only part: if 4 of 10 bytes go out, the next round sends the other 6.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return Ok{};
}

std::string errno_text(int error_number) {
    return std::generic_category().message(error_number);
}

}  // namespace halvet::fd
