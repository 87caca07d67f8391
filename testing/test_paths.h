// Where a test finds the source tree, its fixtures, the build tree and the programs it starts. Each test executable
// links one generated source that defines these, so only that source names the clone's folder: every other test
// source compiles to the same bytes from any clone, and the compiler cache serves it.
//
//   std::ifstream in(testing::fixture_dir() / "store" / "legacy_v0.sql");
//   config.program = testing::fake_diarizer_path();
//   if (!testing::app_path()) { GTEST_SKIP() << "headless build has no executable"; }
//
// Thread-safe (constants).
#pragma once

#include <filesystem>
#include <optional>

namespace halvet::testing {

std::filesystem::path source_dir();
// The fixtures folder beside the executable's test sources.
std::filesystem::path fixture_dir();
std::filesystem::path binary_dir();

// The scripted fake diarizer and the shipped one, as built.
std::filesystem::path fake_diarizer_path();
std::filesystem::path diarizer_path();
// halvet-app as built; nothing in a build without it (headless).
std::optional<std::filesystem::path> app_path();

}  // namespace halvet::testing
