// Whole-file reads and atomic file writes. Every JSON file goes through write_atomic, so a crash or a full disk
// leaves either the old file or the new one, never a torn mix.
//
//   auto text = file_io::read_file(path);                       // "read {path}: {cause}"
//   auto saved = file_io::write_atomic(path, json, 0600);       // via "<path>.tmp", fsync, rename
//   if (!saved) log(saved.error());                             // "write {tmp}: {cause}" / "rename {path}: {cause}"
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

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

// Reads the whole file. Error: "read {path}: {cause}".
Result<std::string> read_file(const std::filesystem::path& path);

// As read_file, but a file that does not exist gives no value instead of an error.
Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path);

}  // namespace halvet::file_io
