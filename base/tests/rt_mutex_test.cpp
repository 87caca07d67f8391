#include "base/rt/mutex.h"
#include "base/rt/test_runtime.h"
#include "base/rt/time.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvet::rt {
namespace {

using namespace std::chrono_literals;

struct Slot {
    int value = 0;
    int holders = 0;
    int most_holders = 0;
    std::vector<int> order;
};

// Reads, waits holding the lock, then writes: without exclusion the writes of concurrent holders are lost.
asio::awaitable<void> increment(Mutex<Slot> slot, int id, std::chrono::milliseconds held) {
    auto guard = co_await slot.lock();
    guard->holders += 1;
    guard->most_holders = std::max(guard->most_holders, guard->holders);
    const int read = guard->value;
    co_await sleep(held);
    guard->value = read + 1;
    guard->order.push_back(id);
    guard->holders -= 1;
}

TEST(AsyncMutex, HeldAcrossAwaitsExcludesOtherTasksInArrivalOrder) {
    TestRuntime rt;
    Mutex<Slot> slot;
    std::vector<JoinHandle<void>> tasks;
    for (int id = 0; id < 5; ++id) {
        tasks.push_back(rt.spawn(increment(slot, id, 10ms)));
    }
    rt.advance(45ms);
    EXPECT_FALSE(tasks.back().is_finished()) << "each holder keeps the lock for 10 ms of virtual time";
    rt.advance(5ms);
    for (auto& task : tasks) {
        ASSERT_TRUE(task.is_finished());
    }
    auto guard = slot.try_lock();
    ASSERT_TRUE(guard.has_value());
    EXPECT_EQ((*guard)->value, 5);
    EXPECT_EQ((*guard)->most_holders, 1);
    EXPECT_EQ((*guard)->order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(AsyncMutex, CancelledWaitNeverTakesTheLock) {
    TestRuntime rt;
    Mutex<Slot> slot;
    auto holder = rt.spawn(increment(slot, 0, 100ms));
    auto impatient = rt.spawn([](Mutex<Slot> slot) -> asio::awaitable<bool> {
        auto got = co_await timeout(20ms, slot.lock());
        co_return got.has_value();
    }(slot));
    auto patient = rt.spawn(increment(slot, 2, 10ms));
    EXPECT_FALSE(slot.try_lock().has_value());

    rt.advance(20ms);
    ASSERT_TRUE(impatient.is_finished());
    EXPECT_FALSE(impatient.join_blocking().value());
    // The holder releases at 100 ms; the patient waiter gets it straight away, not the cancelled one.
    rt.advance(80ms);
    EXPECT_TRUE(holder.is_finished());
    rt.advance(10ms);
    ASSERT_TRUE(patient.is_finished());
    auto guard = slot.try_lock();
    ASSERT_TRUE(guard.has_value()) << "nothing keeps the lock after the last holder";
    EXPECT_EQ((*guard)->order, (std::vector<int>{0, 2}));
}

// Released and asked for again in one step, without a turn of the runtime in between: the lock has already passed
// to the waiter, so the second ask waits behind it rather than taking the lock back in place.
TEST(AsyncMutex, ReleasedLockGoesToTheWaiterBeforeAnAskInTheSameStep) {
    TestRuntime rt;
    Mutex<Slot> slot;
    auto relocker = rt.spawn([](Mutex<Slot> slot) -> asio::awaitable<void> {
        {
            auto guard = co_await slot.lock();
            co_await sleep(10ms);
            guard->order.push_back(0);
        }
        auto again = co_await slot.lock();
        again->order.push_back(2);
    }(slot));
    auto waiter = rt.spawn([](Mutex<Slot> slot) -> asio::awaitable<void> {
        auto guard = co_await slot.lock();
        guard->order.push_back(1);
        co_await sleep(5ms);
    }(slot));
    rt.advance(10ms);
    EXPECT_FALSE(relocker.is_finished()) << "the waiter holds the lock for 5 ms more";
    rt.advance(5ms);
    ASSERT_TRUE(relocker.is_finished());
    ASSERT_TRUE(waiter.is_finished());
    auto guard = slot.try_lock();
    ASSERT_TRUE(guard.has_value());
    EXPECT_EQ((*guard)->order, (std::vector<int>{0, 1, 2}));
}

}  // namespace
}  // namespace halvet::rt
