// Where the running program lives, and the one existence test used for files shipped beside it.
//
//   auto exe = resources::executable_path();            // none when /proc cannot say
//   if (resources::status_exists(dir / "halvet-diarizer")) { ... }
#pragma once

#include <filesystem>
#include <optional>

namespace halvet::resources {

// The path of the running executable as the system reports it; none when it cannot.
std::optional<std::filesystem::path> executable_path();

// A file-status query that follows links; a path holding NUL never exists.
bool status_exists(const std::filesystem::path& path);

}  // namespace halvet::resources
