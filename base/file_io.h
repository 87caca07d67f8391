// Whole-file reads and atomic file writes. Every JSON file goes through write_atomic, so a crash or a full disk
// leaves either the old file or the new one, never a torn mix.
//
//   auto text = file_io::read_file(path);                       // "read {path}: {cause}"
//   auto saved = file_io::write_atomic(path, json, 0600);       // via "<path>.tmp", fsync, rename
//   if (!saved) log(saved.error());                             // "write {tmp}: {cause}" / "rename {path}: {cause}"
#pragma once

#include "base/result.h"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace halvet::file_io {

// Mode for files that hold user data or secrets.
inline constexpr mode_t kOwnerOnlyFile = 0600;
// Mode for folders that are created on the way to a file.
inline constexpr mode_t kOwnerOnlyFolder = 0700;

// The temporary file beside `target`: "X.json" -> "X.json.tmp".
std::filesystem::path temp_path_for(const std::filesystem::path& target);

// Writes `contents` to "<target>.tmp" (created anew with exactly `mode`), flushes it to disk and renames it over
// `target`. Missing parent folders are created 0700. On failure the temporary file is removed and `target` is
// left as it was. Errors: "mkdir {folder}: {cause}", "write {tmp}: {cause}", "rename {target}: {cause}".
// Two writers of the same target must be serialised by the caller: they share the temporary name.
Result<Ok> write_atomic(const std::filesystem::path& target, std::string_view contents, mode_t mode);

// Creates `folder` and its missing parents with `mode`; existing folders are left as they are.
// Error: "mkdir {folder}: {cause}".
Result<Ok> create_folders(const std::filesystem::path& folder, mode_t mode = kOwnerOnlyFolder);

// As write_atomic, for a folder the user chose (an export): the user may keep a file of any name there, so the
// temporary gets a name no one else would use, "<name>.<16 hex digits>.halvet-tmp", created with O_EXCL. Leftovers
// of that form for the same target (an interrupted earlier write) are removed first; nothing else is. The folder is
// the user's choice and is never created. An error is the operating system's own text, as the user is shown it
// ("No such file or directory").
Result<Ok> write_atomic_in_user_folder(const std::filesystem::path& target, std::string_view contents, mode_t mode);

// No file we read is near this size; a larger one is not ours.
inline constexpr std::size_t kMaxReadSize = 16 * 1024 * 1024;

struct ReadError {
    std::string text;       // "read {path}: {cause}"
    bool unusable = false;  // a directory, a FIFO, a device or over kMaxReadSize: it will not become readable
};

// Reads the whole regular file; anything else at `path` fails without blocking (a FIFO is not waited on).
// Errors: "read {path}: {cause}", "... : Is a directory", "... : not a regular file", "... : larger than 16 MiB".
Result<std::string> read_file(const std::filesystem::path& path);

// As read_file, but a file that does not exist gives no value instead of an error, and the error tells whether
// the path holds something that can never be read as a file (to be moved aside rather than kept).
Expected<std::optional<std::string>, ReadError> read_file_if_exists(const std::filesystem::path& path);

}  // namespace halvet::file_io
