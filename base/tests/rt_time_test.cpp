/*
 * Checks sleeps, intervals and timeouts against a clock that moves only when a test advances it,
 * so an hour of waiting takes no real time and instants can be compared exactly. Most tests read
 * an origin from the clock, spawn a coroutine on a TestRuntime, advance past the last deadline and
 * then inspect what the coroutine recorded. The worker-thread test has to wait for its tasks to
 * reach the clock before moving it. The SteadyClock tests at the end give the runtime no clock and
 * use real timers, so they assert only results that hold under any scheduling.
 */
#include "base/clock.h"
#include "base/rt/channel.h"
#include "base/rt/test_runtime.h"
#include "base/rt/time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace halvet::rt {
namespace {

using namespace std::chrono_literals;
using Ms = std::chrono::milliseconds;

Ms since(TimePoint origin, TimePoint instant) {
    return std::chrono::duration_cast<Ms>(instant - origin);
}

TEST(VirtualTime, SleepEndsExactlyAtItsDeadline) {
    TestRuntime rt;
    auto task = rt.spawn(sleep(1s));
    // The sleep is expected to be registered as soon as spawn returns, so the advance below counts
    // in full towards its deadline.
    EXPECT_EQ(rt.clock().pending(), 1U);
    rt.advance(999ms);
    EXPECT_FALSE(task.is_finished());
    // 999 ms + 1 ms reaches the deadline exactly, which must be enough: the sleep may not need the
    // clock to pass it.
    rt.advance(1ms);
    EXPECT_TRUE(task.is_finished());
    EXPECT_EQ(rt.clock().pending(), 0U);
}

TEST(VirtualTime, OneAdvanceRunsWorkThatSleepsAgain) {
    TestRuntime rt;
    std::vector<Ms> woke;
    auto origin = rt.clock().now();
    // The coroutine takes its data as parameters because the closure is a temporary that dies
    // after this statement, while parameters live in the coroutine frame. The references point at
    // locals that outlast the task.
    auto task = rt.spawn([](Clock& clock, TimePoint origin, std::vector<Ms>& woke) -> asio::awaitable<void> {
        for (int i = 0; i < 3; ++i) {
            co_await sleep(300ms);
            woke.push_back(since(origin, clock.now()));
        }
    }(rt.clock(), origin, woke));
    // The advance must stop at each deadline on the way. If the clock jumped straight to 1000 ms,
    // the first wake would record 1000 instead of 300 and the second sleep would end at 1300.
    rt.advance(1s);
    EXPECT_TRUE(task.is_finished());
    EXPECT_EQ(woke, (std::vector<Ms>{300ms, 600ms, 900ms}));
    EXPECT_EQ(since(origin, rt.clock().now()), 1000ms);
}

TEST(VirtualTime, DrivesTasksOnWorkerThreads) {
    VirtualClock vclock;
    auto runtime = Runtime::start({.name = "vt-test", .worker_threads = 2, .clock = &vclock}).value();
    // The timeout puts two waits on the clock, its 10 s limit and the one-hour sleep. With the
    // sleep of the quick task that makes the three awaited below.
    auto slow = runtime->spawn(timeout(10s, sleep(1h)));
    auto quick = runtime->spawn(sleep(2s));
    // Advance only once both tasks wait on the clock, or their deadlines would count from the advanced time.
    vclock.wait_for_pending(3);
    vclock.advance(2s);
    // The task finishes on a worker thread some time after advance returns, so the test joins it
    // instead of polling is_finished.
    EXPECT_TRUE(quick.join_blocking().has_value());
    EXPECT_FALSE(slow.is_finished());
    vclock.advance(8s);
    // The outer value is the join result; the inner one is empty because the limit was reached at
    // 2 s + 8 s = 10 s.
    EXPECT_FALSE(slow.join_blocking().value().has_value()) << "elapsed at 10 s of virtual time";
}

TEST(VirtualTime, MillisecondClocksMoveWithVirtualTime) {
    VirtualClock vclock(VirtualClock::Start{.unix_ms = 5000, .monotonic_ms = 70, .now_ms = 3});
    // Routes the clock functions read below to vclock. Each reading is its own start value plus
    // the same 1500 ms, for example 70 + 1500 = 1570.
    clock::ScopedClock scoped(vclock);
    vclock.advance(1500ms);
    EXPECT_EQ(clock::unix_ms(), 6500);
    EXPECT_EQ(clock::monotonic_ms(), 1570U);
    EXPECT_EQ(clock::now_ms(), 1503U);
}

// One interval consumer: takes `ticks` ticks, working `work[i]` (virtual time) after tick i. Records for each tick its
// scheduled instant and the instant it was observed, as offsets from the start.
struct IntervalCase {
    std::string name;
    Ms period;
    // The number of entries is also the number of ticks taken. A zero asks for the next tick at
    // once.
    std::vector<Ms> work;
    std::vector<std::pair<Ms, Ms>> expected;  // (scheduled, observed)
};

class IntervalTicks : public ::testing::TestWithParam<IntervalCase> {};

TEST_P(IntervalTicks, FirstTickIsImmediateAndMissedTicksAreSkipped) {
    const IntervalCase& c = GetParam();
    TestRuntime rt;
    const TimePoint origin = rt.clock().now();
    std::vector<std::pair<Ms, Ms>> seen;
    auto task = rt.spawn([](const IntervalCase& c, Clock& clock, TimePoint origin,
                            std::vector<std::pair<Ms, Ms>>& seen) -> asio::awaitable<void> {
        auto ticks = co_await interval(c.period);
        for (Ms work : c.work) {
            TimePoint scheduled = co_await ticks.tick();
            seen.emplace_back(since(origin, scheduled), since(origin, clock.now()));
            if (work > Ms::zero()) {
                co_await sleep(work);
            }
        }
    }(c, rt.clock(), origin, seen));
    // The latest tick in the table is observed at 500 ms, so 2 s lets every case run to its end.
    rt.advance(2s);
    ASSERT_TRUE(task.is_finished());
    EXPECT_EQ(seen, c.expected);
}

// Due times stay on multiples of the period from the start, whatever the consumer does. After work
// until 350 the next fresh tick is at 400, not at 350 + 100 = 450.
INSTANTIATE_TEST_SUITE_P(
    Cases, IntervalTicks,
    ::testing::Values(
        IntervalCase{
            "on_time", 100ms, {0ms, 0ms, 0ms, 0ms}, {{0ms, 0ms}, {100ms, 100ms}, {200ms, 200ms}, {300ms, 300ms}}},
        // Busy until 350: the tick due at 100 fires late, once; 200 and 300 are dropped, not fired in a burst.
        IntervalCase{"late_consumer_skips",
                     100ms,
                     {350ms, 0ms, 0ms, 0ms},
                     {{0ms, 0ms}, {100ms, 350ms}, {400ms, 400ms}, {500ms, 500ms}}},
        // Busy until exactly 200: the late tick fires at 200, and 200 itself is not fired again.
        IntervalCase{"late_on_a_tick_instant", 100ms, {200ms, 0ms, 0ms}, {{0ms, 0ms}, {100ms, 200ms}, {300ms, 300ms}}},
        // Work shorter than the period keeps the schedule.
        IntervalCase{"short_work_keeps_phase", 100ms, {30ms, 60ms, 0ms}, {{0ms, 0ms}, {100ms, 100ms}, {200ms, 200ms}}}),
    [](const auto& info) { return info.param.name; });

TEST(IntervalTicks, CancelledTickKeepsItsDeadline) {
    TestRuntime rt;
    const TimePoint origin = rt.clock().now();
    Interval ticks(rt.clock(), 100ms);
    auto first = rt.block_on(ticks.tick());
    EXPECT_EQ(since(origin, first.value()), 0ms);
    // The tick is due at 100 ms, so the 30 ms limit wins and cancels the wait for it.
    auto raced = rt.spawn(timeout(30ms, ticks.tick()));
    rt.advance(30ms);
    ASSERT_TRUE(raced.is_finished());
    EXPECT_FALSE(raced.join_blocking().value().has_value());
    auto next = rt.spawn(ticks.tick());
    // 30 ms + 70 ms reaches the original deadline. Had the cancelled wait used up its tick, the
    // next one would be due at 200 ms and this task would still be waiting.
    rt.advance(70ms);
    ASSERT_TRUE(next.is_finished());
    EXPECT_EQ(since(origin, next.join_blocking().value()), 100ms);
}

struct TimeoutCase {
    std::string name;
    Ms operation;
    Ms limit;
    bool elapsed;
    // The smaller of operation and limit: 50 for 50 against 100, 100 for 200 against 100, and 0
    // for a zero limit.
    Ms finished_at;
};

class Timeout : public ::testing::TestWithParam<TimeoutCase> {};

asio::awaitable<int> answer_after(Ms delay) {
    co_await sleep(delay);
    co_return 42;
}

TEST_P(Timeout, TellsElapsedFromCompleted) {
    const TimeoutCase& c = GetParam();
    TestRuntime rt;
    const TimePoint origin = rt.clock().now();
    auto task = rt.spawn(
        [](const TimeoutCase& c, Clock& clock, TimePoint origin) -> asio::awaitable<std::pair<Timed<int>, Ms>> {
            auto outcome = co_await timeout(c.limit, answer_after(c.operation));
            // The instant is read inside the task, since after the advance below the clock shows
            // 1000 ms in every case.
            co_return std::make_pair(outcome, since(origin, clock.now()));
        }(c, rt.clock(), origin));
    rt.advance(1s);
    ASSERT_TRUE(task.is_finished());
    auto [outcome, at] = task.join_blocking().value();
    EXPECT_EQ(at, c.finished_at);
    if (c.elapsed) {
        ASSERT_FALSE(outcome.has_value());
        EXPECT_EQ(outcome.error(), Elapsed{});
    } else {
        EXPECT_EQ(outcome.value(), 42);
    }
    EXPECT_EQ(rt.clock().pending(), 0U) << "the loser of the race is cancelled, not left parked";
}

INSTANTIATE_TEST_SUITE_P(Cases, Timeout,
                         ::testing::Values(TimeoutCase{"completes_in_time", 50ms, 100ms, false, 50ms},
                                           TimeoutCase{"elapses", 200ms, 100ms, true, 100ms},
                                           TimeoutCase{"zero_limit", 10ms, 0ms, true, 0ms}),
                         [](const auto& info) { return info.param.name; });

TEST(Timeout, VoidOperationAndExplicitClock) {
    TestRuntime rt;
    VirtualClock other;
    // Nothing is sent on this channel, so the receive cannot complete with a value and the limit
    // decides the outcome.
    auto [tx, rx] = channel<int>();
    // Timed on a clock that is not the runtime's: only advancing that clock ends it.
    auto task = rt.spawn([](VirtualClock& other, Receiver<int>& rx) -> asio::awaitable<Timed<void>> {
        co_return co_await timeout(other, 5s,
                                   [](Receiver<int>& rx) -> asio::awaitable<void> { co_await rx.recv(); }(rx));
    }(other, rx));
    rt.advance(10s);
    EXPECT_FALSE(task.is_finished());
    other.advance(5s);
    // The other clock wakes the task, but its continuation still has to run on this runtime before
    // the result can be checked.
    rt.settle();
    ASSERT_TRUE(task.is_finished());
    EXPECT_FALSE(task.join_blocking().value().has_value());
}

TEST(SteadyClock, AbortCancelsARealTimer) {
    auto runtime = Runtime::start({.name = "steady-test", .worker_threads = 1}).value();
    auto task = runtime->spawn(sleep(1h));
    // The abort may arrive before or after the task has begun to sleep. Both must end as
    // cancelled, without waiting out the hour.
    task.abort();
    auto joined = task.join_blocking();
    ASSERT_FALSE(joined.has_value());
    EXPECT_TRUE(joined.error().is_cancelled());
}

TEST(SteadyClock, TimeoutWhoseOperationEndsAsTheDeadlineFires) {
    // Both branches wake in the same turn: the one resumed first cancels the other, whose timer has already fired
    // but whose resume is still queued. Repeated so that, on worker threads, every interleaving comes up.
    auto runtime = Runtime::start({.name = "steady-race", .worker_threads = 3}).value();
    auto races = [](int rounds) -> asio::awaitable<int> {
        int elapsed = 0;
        for (int round = 0; round < rounds; ++round) {
            auto outcome = co_await timeout(1ms, answer_after(1ms));
            // Either side may win a round, so the count is returned but not compared with
            // anything. The test requires only that all 400 rounds end and every task delivers a
            // value.
            elapsed += outcome.has_value() ? 0 : 1;
        }
        co_return elapsed;
    };
    std::vector<JoinHandle<int>> tasks;
    for (int task = 0; task < 4; ++task) {
        tasks.push_back(runtime->spawn(races(100)));
    }
    for (auto& task : tasks) {
        auto joined = task.join_blocking();
        EXPECT_TRUE(joined.has_value());
    }
}

}  // namespace
}  // namespace halvet::rt
