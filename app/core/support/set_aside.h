// Moves a stored file that cannot be used out of the way of the next save, keeping it for the user:
// "preferences.json" -> "preferences.json.rejected-20260309T080503Z" (a "-1", "-2", ... suffix when taken).
//
//   auto kept = set_aside::move(path, "rejected", clock());
//   if (kept) log("moved it to {}", kept->string());
//
// Thread rule: stateless; callers serialise moves of the same file.
#pragma once

#include "base/result.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace halvet::set_aside {

// "<file name>.<word>-YYYYMMDDTHHMMSSZ" in UTC, whole seconds.
std::string name_for(std::string_view file_name, std::string_view word, std::chrono::system_clock::time_point when);

// Renames `path` within its folder to the first free name; gives the new path. Error: "rename {path}: {cause}".
Result<std::filesystem::path> move(const std::filesystem::path& path, std::string_view word,
                                   std::chrono::system_clock::time_point when);

}  // namespace halvet::set_aside
