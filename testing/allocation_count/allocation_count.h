// Counts the heap allocations of the calling thread, for tests and benchmarks that check a path allocates nothing.
// Linking it (the object library halvet_allocation_count) replaces the global operator new and delete of the whole
// executable, every form, all on malloc and free, so memory from one form is never released through another. It is
// not part of halvet_testing: an archive member that defines operator new would be pulled into every test executable.
//
//   const std::size_t before = testing::allocations_on_this_thread();
//   health.observe(frame, now);
//   EXPECT_EQ(testing::allocations_on_this_thread() - before, 0U);
//
// Thread-safe: each thread reads its own count.
#pragma once

#include <cstddef>

namespace halvet::testing {

// Allocations made by operator new on this thread since it started.
std::size_t allocations_on_this_thread();

}  // namespace halvet::testing
