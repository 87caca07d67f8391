/*
 * Checks the system clock against direct readings of the operating system, the manual clock's
 * arithmetic, and the scoped replacement of the current clock. The system clock test brackets its
 * readings between two independent ones instead of comparing for equality, since time moves on
 * between calls.
 */
#include "base/clock.h"

#include <gtest/gtest.h>

#include <chrono>

#include <time.h>

namespace halvet::clock {
namespace {

using namespace std::chrono_literals;

// Asks the kernel directly, so the comparison does not go through the code under test. Part
// milliseconds are cut off: 2 s and 5,999,999 ns give 2005.
std::uint64_t raw_monotonic_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000U + static_cast<std::uint64_t>(ts.tv_nsec) / 1'000'000U;
}

TEST(SystemClock, ReadsTheMachineClocks) {
    SystemClock& real = system_clock();
    const auto mono_before = raw_monotonic_ms();
    const auto unix_before =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    const auto mono = real.monotonic_ms();
    const auto unix = real.unix_ms();
    const auto mono_after = raw_monotonic_ms();
    const auto unix_after =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // The audio stamp scale is the machine's monotonic clock itself, so other processes stamp on the same scale.
    EXPECT_GE(mono, mono_before);
    EXPECT_LE(mono, mono_after);
    EXPECT_GE(unix, unix_before);
    EXPECT_LE(unix, unix_after);
    // The process start instant lies before now and after the machine booted.
    const auto since_start = real.now_ms();
    EXPECT_LE(since_start, raw_monotonic_ms());
    EXPECT_GE(real.now_ms(), since_start);
}

TEST(ManualClock, AdvancesAllReadingsTogetherAndSetsWallClockAlone) {
    // The arguments are the starting unix, monotonic and now readings: 1000, 50 and 0 become 1250,
    // 300 and 250 after 250 ms.
    ManualClock manual(1000, 50, 0);
    manual.advance(250ms);
    EXPECT_EQ(manual.unix_ms(), 1250);
    EXPECT_EQ(manual.monotonic_ms(), 300U);
    EXPECT_EQ(manual.now_ms(), 250U);
    manual.advance(-5ms);
    EXPECT_EQ(manual.now_ms(), 250U) << "time never goes back";
    // The wall clock may be set backwards, here from 1250 to 10, while the monotonic reading stays
    // at 300.
    manual.set_unix_ms(10);
    EXPECT_EQ(manual.unix_ms(), 10);
    EXPECT_EQ(manual.monotonic_ms(), 300U);
}

TEST(ScopedClock, InstallsForTheScopeAndNests) {
    ManualClock outer(1, 1, 1);
    ManualClock inner(2, 2, 2);
    const Clock* system = &current();
    EXPECT_EQ(system, &system_clock());
    {
        ScopedClock scoped_outer(outer);
        EXPECT_EQ(unix_ms(), 1);
        {
            ScopedClock scoped_inner(inner);
            EXPECT_EQ(monotonic_ms(), 2U);
            EXPECT_EQ(now_ms(), 2U);
        }
        // Leaving the inner scope brings back the outer clock, not the system one.
        EXPECT_EQ(now_ms(), 1U);
    }
    EXPECT_EQ(&current(), system);
}

}  // namespace
}  // namespace halvet::clock
