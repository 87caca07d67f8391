/*
 * Opens a zip file read-only through libzip and keeps the handle in an Archive, which passes it on
 * when moved and discards it when destroyed. open_archive checks the descriptor it has opened and
 * gives libzip that same descriptor, so the file checked is the file read even if the path changes
 * meanwhile.
 */
#include "app/core/support/zip_archive.h"

#include <zip.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace halvet::zip_archive {

namespace {

std::string os_error() {
    return std::strerror(errno);
}

}  // namespace

std::string code_text(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    // Copied into a string because the message belongs to the error object and goes away with
    // zip_error_fini.
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

// The source is left null, so its destructor does not discard the handle a second time.
Archive::Archive(Archive&& other) noexcept
    : m_zip(std::exchange(other.m_zip, nullptr)), m_file_size(other.m_file_size) {}

Archive& Archive::operator=(Archive&& other) noexcept {
    // Without this test a self-move would discard the handle it is about to keep.
    if (this != &other) {
        if (m_zip != nullptr) {
            zip_discard(m_zip);
        }
        m_zip = std::exchange(other.m_zip, nullptr);
        m_file_size = other.m_file_size;
    }
    return *this;
}

Archive::~Archive() {
    if (m_zip != nullptr) {
        zip_discard(m_zip);
    }
}

Result<Archive> open_archive(const std::filesystem::path& path) {
    // O_NONBLOCK: a FIFO with no writer would hold the open forever; what is not a regular file is refused below.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        return errf("open {}: {}", path.string(), os_error());
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // Taken before close, which may overwrite errno.
        const std::string cause = os_error();
        ::close(fd);
        return errf("open {}: {}", path.string(), cause);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return errf("open {}: {}", path.string(), S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file");
    }
    int code = 0;
    // On success libzip owns the descriptor and closes it with the archive; on failure it stays
    // ours, hence the close below.
    zip_t* za = zip_fdopen(fd, ZIP_RDONLY, &code);
    if (za == nullptr) {
        ::close(fd);
        return errf("read {}: {}", path.string(), code_text(code));
    }
    Archive archive;
    archive.m_zip = za;
    archive.m_file_size = static_cast<std::uint64_t>(st.st_size);
    return archive;
}

}  // namespace halvet::zip_archive
