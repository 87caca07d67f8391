// A ZIP archive opened for reading with libzip, shared by meeting bundles and update archives.
//
//   auto archive = zip_archive::open_archive(path);   // "open {path}: {cause}" / "read {path}: {cause}"
//   zip_get_num_entries(archive->handle(), 0);
//
// An archive is used by one thread at a time.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <filesystem>
#include <string>

struct zip;

namespace halvet::zip_archive {

// An open archive, closed when dropped.
class Archive {
public:
    Archive() = default;
    Archive(Archive&& other) noexcept;
    Archive& operator=(Archive&& other) noexcept;
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;
    ~Archive();

    zip* handle() const { return m_zip; }
    std::uint64_t file_size() const { return m_file_size; }

private:
    friend Result<Archive> open_archive(const std::filesystem::path& path);
    zip* m_zip = nullptr;
    std::uint64_t m_file_size = 0;
};

// "open {path}: {cause}" when the path cannot be opened or is no regular file (a FIFO is refused, never waited on),
// "read {path}: {cause}" when it is no readable ZIP.
Result<Archive> open_archive(const std::filesystem::path& path);

// libzip's text for one of its error codes.
std::string code_text(int code);

}  // namespace halvet::zip_archive
