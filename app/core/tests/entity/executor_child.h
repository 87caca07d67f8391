// A child of the core tests that builds and tears down its own application, to see what a post does meanwhile.
//
//   if (auto code = run_executor_teardown_child_if_asked(argc, argv)) return *code;   // first thing in main
#pragma once

#include <optional>

namespace halvet::entity::test {

// None unless this process was started as that child; else its exit code (0: every post during teardown refused).
std::optional<int> run_executor_teardown_child_if_asked(int argc, char** argv);

}  // namespace halvet::entity::test
