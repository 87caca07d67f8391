// Where the diarizer programs are found: beside the running executable, under the name suffixed with the build's
// target triple first, then under the plain name. Development builds also look in the build tree.
//
//   auto program = sidecar::sidecar_path("halvet-diarizer-onnx");
//   // <exe dir>/halvet-diarizer-onnx-x86_64-unknown-linux-gnu, else <exe dir>/halvet-diarizer-onnx, else (when
//   // neither exists) the plain name beside the executable, which the launch then reports as missing
//
// Thread-safe.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace halvet::sidecar {

// The target triple the application is built for ("x86_64-unknown-linux-gnu").
std::string_view target_triple();

struct Folders {
    std::optional<std::filesystem::path> executable_dir;   // none when the executable's path is unknown
    std::optional<std::filesystem::path> development_dir;  // the build tree's program folder; none when installed
};

// The running executable's folder, and in development builds the build tree's.
Folders default_folders();

// Searches the executable's folder, then the development folder, for "<name>-<triple>" and then "<name>" (a
// file-status query that follows links). When nothing exists: the plain name in the first folder known.
std::filesystem::path sidecar_path(std::string_view name, const Folders& folders = default_folders());

}  // namespace halvet::sidecar
