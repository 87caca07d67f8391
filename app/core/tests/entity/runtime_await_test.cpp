#include "app/core/entity/runtime_await.h"

#include "app/core/entity/ui_task.h"
#include "app/core/tests/entity/ui_turns.h"
#include "base/rt/channel.h"
#include "testing/numbered_senders.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>
#include <gtest/gtest.h>

#include <latch>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace halvet::entity {
namespace {

struct Seen {
    testing::SendOrder order;
    bool ended = false;
};

Task take_all(rt::Receiver<testing::Numbered> rx, Seen* seen) {
    while (auto value = co_await recv(rx)) {
        seen->order.see(*value);
    }
    seen->ended = true;
}

Task take_one(rt::Receiver<int>* rx, std::optional<int>* got) {
    *got = co_await recv(*rx);
}

// Each turn blocks until something is posted to the UI thread, so a lost wake-up hangs here.
void run_until_done(const Task& task) {
    while (!task.done()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

// Plain threads send while the UI task waits with no runtime at all: the senders post its wake-ups themselves.
TEST(UiRecv, EveryValueFromRacingThreadsArrivesInOrderAndTheEndIsSeen) {
    constexpr int kRounds = 50;
    constexpr int kThreads = 3;
    constexpr int kPerThread = 200;
    for (int round = 0; round < kRounds; ++round) {
        auto [tx, rx] = rt::channel<testing::Numbered>();
        Seen seen{.order = testing::SendOrder(kThreads)};
        Task task = take_all(std::move(rx), &seen);
        if (round % 2 == 0) {
            test::next_turns();  // half the rounds start with the wait armed, half race its first arming
        }
        std::latch go(kThreads);
        auto senders = testing::start_numbered_senders(std::move(tx), kThreads, kPerThread, go);
        run_until_done(task);
        senders.clear();
        ASSERT_TRUE(seen.ended) << "round " << round;
        ASSERT_TRUE(seen.order.in_order) << "round " << round;
        ASSERT_EQ(seen.order.received, kThreads * kPerThread) << "round " << round;
    }
}

// The task (and the receiver it holds) goes while a thread is sending and posting wake-ups: later sends fail, and a
// wake-up posted before the drop finds the task gone and does nothing.
TEST(UiRecv, DroppingTheWaitingTaskWhileASenderRacesIt) {
    constexpr int kIterations = 300;
    // Bounded, so that a task that keeps up with the sender still gets to wait (and be dropped).
    constexpr int kMostSends = 5000;
    for (int i = 0; i < kIterations; ++i) {
        auto [tx, rx] = rt::channel<testing::Numbered>();
        Seen seen{.order = testing::SendOrder(1)};
        Task task = take_all(std::move(rx), &seen);
        test::next_turns();
        const rt::Sender<testing::Numbered> probe = tx;
        std::latch go(2);
        std::thread sender([tx = std::move(tx), &go] {
            go.arrive_and_wait();
            for (int seq = 0; seq < kMostSends && tx.send({0, seq}); ++seq) {
            }
        });
        go.arrive_and_wait();
        if (i % 2 == 1) {
            QCoreApplication::processEvents();  // some values reach the task first
        }
        task.cancel();
        const int values_at_drop = seen.order.received;
        EXPECT_TRUE(probe.is_closed()) << "the receiver went with the task";
        sender.join();
        test::next_turns();
        ASSERT_EQ(seen.order.received, values_at_drop) << "iteration " << i;
        ASSERT_TRUE(seen.order.in_order) << "iteration " << i;
    }
}

// A receiver that outlives the task: a cancelled wait takes nothing, whether its wake-up was already posted or not,
// and the next wait gets the value.
TEST(UiRecv, ACancelledWaitLeavesTheValueForTheNextOne) {
    for (const bool sent_before_cancel : {true, false}) {
        SCOPED_TRACE(sent_before_cancel ? "wake-up posted, then cancelled" : "cancelled while armed");
        auto [tx, rx] = rt::channel<int>();
        std::optional<int> first;
        Task waiting = take_one(&rx, &first);
        test::next_turns();
        if (sent_before_cancel) {
            ASSERT_TRUE(tx.send(7));
        }
        waiting.cancel();
        if (!sent_before_cancel) {
            ASSERT_TRUE(tx.send(7));
        }
        test::next_turns();
        EXPECT_FALSE(first);
        EXPECT_EQ(rx.queued(), 1U);

        std::optional<int> second;
        Task next = take_one(&rx, &second);
        run_until_done(next);
        EXPECT_EQ(second, std::optional<int>(7));
    }
}

}  // namespace
}  // namespace halvet::entity
