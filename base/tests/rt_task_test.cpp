/*
 * Checks how tasks end and how that outcome reaches whoever joins them: a value, a failure
 * carrying the exception's text, or a cancellation. The same three outcomes are followed through
 * coroutine tasks, blocking jobs and runtime shutdown. TestRuntime cases step time by hand, while
 * cases about worker threads start a real Runtime and synchronize with latches and joins. The
 * shared runtime is global to the process, so its test must stop it and restore the default
 * options before it returns.
 */
#include "base/log_sink.h"
#include "base/rt/rt.h"
#include "base/rt/test_runtime.h"
#include "base/thread.h"
#include "testing/recording_log_sink.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace halvet::rt {
namespace {

using namespace std::chrono_literals;

asio::awaitable<int> value_after(std::chrono::milliseconds delay, int value) {
    co_await sleep(delay);
    co_return value;
}

asio::awaitable<int> fails_after(std::chrono::milliseconds delay) {
    co_await sleep(delay);
    // The message comes back through join() as "task failed: provider socket closed".
    throw std::runtime_error("provider socket closed");
}

// When abort() is called, relative to the task's 100 ms sleep.
enum class Act { None, AbortBeforeStart, AbortWhileWaiting, AbortAfterFinish };

struct JoinCase {
    std::string name;
    bool fails;
    Act act;
    std::string expected;  // the text a caller reports: "session task join: {}" or the value
};

class JoinOutcome : public ::testing::TestWithParam<JoinCase> {};

TEST_P(JoinOutcome, TellsValueFromCancelledFromFailed) {
    const JoinCase& c = GetParam();
    TestRuntime rt;
    auto make = [&] { return c.fails ? fails_after(100ms) : value_after(100ms, 7); };
    auto handle = rt.runtime().spawn(make());
    // Comes before settle() gives the task its turn, so the abort meets a task whose body has not
    // begun.
    if (c.act == Act::AbortBeforeStart) {
        handle.abort();
    }
    rt.settle();
    if (c.act == Act::AbortWhileWaiting) {
        EXPECT_FALSE(handle.is_finished());
        handle.abort();
    }
    // Runs for aborted tasks too: reaching the old deadline must not turn a cancellation into a
    // value or a failure.
    rt.advance(100ms);
    if (c.act == Act::AbortAfterFinish) {
        // The outcome is already stored, so a late abort must leave "value 7" as it is.
        handle.abort();
        rt.settle();
    }
    ASSERT_TRUE(handle.is_finished());
    // Joined from another task, as the session task does.
    auto joined = rt.block_on(handle.join());
    ASSERT_TRUE(joined.has_value()) << "the joining task itself ended";
    // Two results are nested here: the outer one belongs to the task that block_on() ran for the
    // join, the inner one to the task under test.
    const JoinResult<int>& outcome = *joined;
    std::string text =
        outcome ? fmt::format("value {}", *outcome) : fmt::format("session task join: {}", outcome.error().text());
    EXPECT_EQ(text, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JoinOutcome,
    ::testing::Values(
        JoinCase{"value", false, Act::None, "value 7"},
        JoinCase{"failed", true, Act::None, "session task join: task failed: provider socket closed"},
        JoinCase{"aborted_before_start", false, Act::AbortBeforeStart, "session task join: task was cancelled"},
        JoinCase{"aborted_while_waiting", false, Act::AbortWhileWaiting, "session task join: task was cancelled"},
        JoinCase{"aborted_failing_task", true, Act::AbortWhileWaiting, "session task join: task was cancelled"},
        JoinCase{"abort_after_finish_keeps_value", false, Act::AbortAfterFinish, "value 7"}),
    [](const auto& info) { return info.param.name; });

TEST(JoinHandle, DroppedHandleDetachesTheTask) {
    TestRuntime rt;
    auto [tx, rx] = channel<int>();
    {
        // The handle dies with this scope while the task is still asleep; the value can arrive
        // only if the task goes on without it.
        auto detached = rt.spawn([](Sender<int> tx) -> asio::awaitable<void> {
            co_await sleep(50ms);
            (void)tx.send(1);
        }(tx));
    }
    rt.advance(50ms);
    EXPECT_EQ(rx.try_recv().value(), 1);
}

TEST(JoinHandle, AbortReachesEveryBranchOfARace) {
    using namespace asio::experimental::awaitable_operators;
    TestRuntime rt;
    auto [tx, rx] = channel<int>();
    auto handle = rt.spawn([](Receiver<int>& rx) -> asio::awaitable<void> { co_await (sleep(1h) || rx.recv()); }(rx));
    // The one pending entry is the one-hour timer. It must be gone after the abort, which shows
    // that cancellation reached the sleeping branch as well as the receive.
    EXPECT_EQ(rt.clock().pending(), 1U);
    handle.abort();
    rt.settle();
    ASSERT_TRUE(handle.is_finished());
    EXPECT_TRUE(handle.join_blocking().error().is_cancelled());
    EXPECT_EQ(rt.clock().pending(), 0U);
    // The cancelled receive is gone: a new value waits in the queue.
    ASSERT_TRUE(tx.send(3));
    EXPECT_EQ(rx.try_recv().value(), 3);
}

// A boxed session: move-only and without a default state, as open-session results are.
struct Boxed {
    // Declaring this constructor removes the default one, and the unique_ptr member rules out
    // copies. A channel or join that default-constructed or copied its values would not compile
    // with this type.
    explicit Boxed(int v) : value(std::make_unique<int>(v)) {}
    std::unique_ptr<int> value;
};

TEST(JoinHandle, MoveOnlyValuesWithoutDefaultTravelThroughChannelsAndJoins) {
    TestRuntime rt;
    auto [tx, rx] = channel<Boxed>();
    auto opening = rt.spawn([](Receiver<Boxed> rx) -> asio::awaitable<Boxed> {
        auto first = co_await rx.recv();
        co_return std::move(*first);
    }(std::move(rx)));
    ASSERT_TRUE(tx.send(Boxed(9)));
    rt.settle();
    auto joined = rt.block_on(opening.join());
    ASSERT_TRUE(joined.has_value());
    ASSERT_TRUE(joined->has_value());
    EXPECT_EQ(*(*joined)->value, 9);
}

TEST(SpawnBlocking, ResultsReachJoiners) {
    TestRuntime rt;
    auto value = rt.runtime().spawn_blocking([] { return std::string("rows"); });
    auto failed = rt.runtime().spawn_blocking([]() -> int { throw std::runtime_error("disk full"); });
    // Written on a blocking thread, so it is atomic, and the job is joined before the flag is
    // read.
    std::atomic<bool> ran{false};
    auto done = rt.runtime().spawn_blocking([&ran] { ran = true; });

    auto joined = rt.block_on(value.join());
    EXPECT_EQ(joined.value().value(), "rows");
    auto joined_failure = failed.join_blocking();
    ASSERT_FALSE(joined_failure.has_value());
    EXPECT_EQ(joined_failure.error().text(), "task failed: disk full");
    EXPECT_TRUE(done.join_blocking().has_value());
    EXPECT_TRUE(ran.load());
}

TEST(SpawnBlocking, AbortKeepsAQueuedJobFromStarting) {
    // With a single blocking thread, the first job holds up the second for as long as it waits on
    // `release`.
    auto runtime = Runtime::start({.name = "blk-test", .worker_threads = 1, .blocking_threads = 1}).value();
    std::latch release(1);
    std::latch started(1);
    auto busy = runtime->spawn_blocking([&] {
        started.count_down();
        release.wait();
        return 1;
    });
    // Makes sure that the first job occupies the only thread before the second is queued;
    // otherwise the second could run at once.
    started.wait();
    std::atomic<bool> ran{false};
    auto queued = runtime->spawn_blocking([&ran] { ran = true; });
    // The abort must come before the release, while the job is certain to be still in the queue.
    queued.abort();
    release.count_down();
    EXPECT_EQ(busy.join_blocking().value(), 1);
    auto outcome = queued.join_blocking();
    ASSERT_FALSE(outcome.has_value());
    EXPECT_TRUE(outcome.error().is_cancelled());
    EXPECT_FALSE(ran.load());
}

TEST(Runtime, ShutdownCancelsLiveTasksAndLaterSpawns) {
    auto runtime = Runtime::start({.name = "down-test", .worker_threads = 2}).value();
    auto [tx, rx] = channel<int>();
    // The receiver moves into the coroutine's frame, so destroying the cancelled task is what
    // closes the channel for `tx`.
    auto parked = runtime->spawn([](Receiver<int> rx) -> asio::awaitable<void> { co_await rx.recv(); }(std::move(rx)));
    runtime->shutdown();
    // Checked without waiting: live tasks have already ended when shutdown() returns.
    ASSERT_TRUE(parked.is_finished());
    EXPECT_TRUE(parked.join_blocking().error().is_cancelled());
    EXPECT_TRUE(tx.is_closed()) << "the cancelled task released its receiver";
    // A spawn after shutdown still returns a handle that can be joined, and it reports a
    // cancellation instead of blocking forever.
    auto late = runtime->spawn(value_after(0ms, 1));
    EXPECT_TRUE(late.join_blocking().error().is_cancelled());
}

TEST(Runtime, TasksRunOnNamedWorkersAndSpawnOnTheirOwnRuntime) {
    auto runtime = Runtime::start({.name = "halvet-rt-test", .worker_threads = 2}).value();
    auto probe = runtime->spawn([]() -> asio::awaitable<std::pair<std::string, bool>> {
        Runtime* here = Runtime::current();
        // The free spawn() names no runtime, so the child reports where it landed. Comparing that
        // with `here` tells this runtime from the shared one.
        auto child = spawn([]() -> asio::awaitable<Runtime*> { co_return Runtime::current(); }());
        auto child_runtime = co_await child.join();
        // The null check matters: two null pointers would compare equal and hide a missing current
        // runtime.
        co_return std::make_pair(thread::current_name(), child_runtime.value() == here && here != nullptr);
    }());
    auto [name, same_runtime] = probe.join_blocking().value();
    EXPECT_TRUE(name == "halvet-rt-test-0" || name == "halvet-rt-test-1") << name;
    EXPECT_TRUE(same_runtime);
}

TEST(SharedRuntime, ServesThreadsOutsideAnyRuntimeAndRestartsAfterShutdown) {
    ASSERT_EQ(Runtime::current(), nullptr);
    auto [tx, rx] = channel<int>();
    // `tx` stays alive and sends nothing, so this task can end only through the shutdown below.
    auto parked = spawn([](Receiver<int> rx) -> asio::awaitable<std::string> {
        co_await rx.recv();
        co_return thread::current_name();
    }(std::move(rx)));
    Runtime* first = &shared();
    EXPECT_EQ(&current_or_shared(), first);
    auto name = spawn([]() -> asio::awaitable<std::string> { co_return thread::current_name(); }());
    EXPECT_TRUE(name.join_blocking().value().starts_with("halvet-rt-"));

    EXPECT_FALSE(configure_shared({.name = "late"})) << "options only apply before the runtime starts";

    shutdown_shared();
    EXPECT_TRUE(parked.join_blocking().error().is_cancelled());
    ASSERT_TRUE(configure_shared({.name = "halvet-rt2", .worker_threads = 1}));
    auto again = spawn([]() -> asio::awaitable<std::string> { co_return thread::current_name(); }());
    EXPECT_EQ(again.join_blocking().value(), "halvet-rt2-0") << "a new shared runtime starts on demand";
    shutdown_shared();
    // Options are accepted only while no shared runtime is running, so the shutdown comes first.
    // Restoring the defaults keeps "halvet-rt2" out of later tests in the same process.
    ASSERT_TRUE(configure_shared(RuntimeOptions{}));
}

TEST(Runtime, AThrowingHandlerOutsideTasksIsLoggedAndTheWorkerCarriesOn) {
    // Declared before the runtime, and so destroyed after it, as the workers log through this
    // pointer.
    testing::RecordingLogSink sink;
    auto runtime = Runtime::start({.name = "log-test", .worker_threads = 1, .log = &sink}).value();
    // A bare posted handler has no join handle to carry its exception, so the log is where the
    // failure shows.
    asio::post(runtime->executor(), [] { throw std::runtime_error("stray handler"); });
    ASSERT_TRUE(sink.wait_for(1));
    EXPECT_EQ(sink.formatted().front(), "ERROR rt: [rt] log-test-0: handler failed: stray handler");
    // The runtime has one worker, so this task can finish only if that thread survived the
    // exception.
    auto after = runtime->spawn([]() -> asio::awaitable<int> { co_return 1; }());
    EXPECT_EQ(after.join_blocking().value(), 1);
}

}  // namespace
}  // namespace halvet::rt
