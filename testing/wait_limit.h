// How long a test waits for a loopback peer, a request or a child before it fails with a message instead of hanging:
// far longer than any exchange takes on a loaded machine or under the sanitizers, so only a lost message reaches it.
//
//   if (!changed.wait_for(lock, testing::kWaitLimit, [&] { return !queue.empty(); })) {
//       ADD_FAILURE() << "no request within " << testing::kWaitLimit.count() << " s";
//   }
//
// Thread-safe (a constant).
#pragma once

#include <chrono>

namespace halvet::testing {

inline constexpr std::chrono::seconds kWaitLimit{30};

}  // namespace halvet::testing
