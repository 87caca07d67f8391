#include "base/result.h"
#include "base/rt/channel.h"
#include "base/rt/oneshot.h"
#include "base/rt/test_runtime.h"
#include "base/rt/time.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace halvet::rt {
namespace {

using namespace std::chrono_literals;

// Collects everything the receiver yields until the end of the stream.
asio::awaitable<std::vector<int>> drain(Receiver<int> rx) {
    std::vector<int> got;
    while (auto value = co_await rx.recv()) {
        got.push_back(*value);
    }
    co_return got;
}

struct EndCase {
    std::string name;
    int extra_senders;  // clones made besides the original
    int queued_before;  // values sent before the receiver starts
    bool park_first;    // the receiver is already waiting when the last sender goes
};

class ChannelEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(ChannelEnd, EndsOnlyWhenEverySenderIsGoneAndTheQueueIsDrained) {
    const EndCase& c = GetParam();
    TestRuntime rt;
    auto [tx, rx] = channel<int>();
    std::vector<std::optional<Sender<int>>> senders;
    senders.emplace_back(std::move(tx));
    for (int i = 0; i < c.extra_senders; ++i) {
        senders.emplace_back(*senders.front());
    }
    for (int i = 0; i < c.queued_before; ++i) {
        ASSERT_TRUE(senders[static_cast<std::size_t>(i) % senders.size()]->send(i));
    }
    std::optional<JoinHandle<std::vector<int>>> consumer;
    if (c.park_first) {
        consumer = rt.spawn(drain(std::move(rx)));
    }
    // Every sender but the last goes: the stream must stay open.
    for (std::size_t i = 0; i + 1 < senders.size(); ++i) {
        senders[i].reset();
    }
    if (!c.park_first) {
        consumer = rt.spawn(drain(std::move(rx)));
    }
    rt.settle();
    EXPECT_FALSE(consumer->is_finished());

    ASSERT_TRUE(senders.back()->send(100));
    senders.back().reset();
    rt.settle();
    ASSERT_TRUE(consumer->is_finished());
    std::vector<int> expected;
    for (int i = 0; i < c.queued_before; ++i) {
        expected.push_back(i);
    }
    expected.push_back(100);
    EXPECT_EQ(consumer->join_blocking().value(), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ChannelEnd,
                         ::testing::Values(EndCase{"single_sender_parked_receiver", 0, 0, true},
                                           EndCase{"clones_with_queued_values", 2, 5, false},
                                           EndCase{"clones_parked_receiver", 3, 0, true},
                                           EndCase{"queued_values_then_parked", 1, 3, true}),
                         [](const auto& info) { return info.param.name; });

TEST(Channel, TryRecvTellsEmptyFromDisconnected) {
    auto [tx, rx] = channel<std::string>();
    EXPECT_EQ(rx.try_recv().error(), TryRecvError::Empty);
    ASSERT_TRUE(tx.send("a"));
    {
        Sender<std::string> moved = std::move(tx);
        EXPECT_EQ(rx.try_recv().value(), "a");
        EXPECT_EQ(rx.try_recv().error(), TryRecvError::Empty);
        ASSERT_TRUE(moved.send("b"));
    }
    // The last sender is gone but a value is still queued: it comes first.
    EXPECT_EQ(rx.try_recv().value(), "b");
    EXPECT_EQ(rx.try_recv().error(), TryRecvError::Disconnected);
}

TEST(Channel, DroppedReceiverFailsSendsAndReleasesQueuedValues) {
    auto [tx, rx] = channel<std::shared_ptr<int>>();
    auto tracked = std::make_shared<int>(7);
    ASSERT_TRUE(tx.send(tracked));
    EXPECT_EQ(tracked.use_count(), 2);
    EXPECT_FALSE(tx.is_closed());
    { auto gone = std::move(rx); }
    EXPECT_TRUE(tx.is_closed());
    EXPECT_EQ(tracked.use_count(), 1) << "queued values are dropped with the receiver";
    EXPECT_FALSE(tx.send(tracked));
    Sender<std::shared_ptr<int>> clone = tx;
    EXPECT_FALSE(clone.send(tracked));
    EXPECT_EQ(tracked.use_count(), 1);
}

TEST(Channel, CancelledRecvLosesNoValue) {
    TestRuntime rt;
    auto [tx, rx] = channel<int>();
    auto first = rt.spawn([](Receiver<int>& rx) -> asio::awaitable<Timed<std::optional<int>>> {
        co_return co_await timeout(1s, rx.recv());
    }(rx));
    rt.advance(1s);
    ASSERT_TRUE(first.is_finished());
    EXPECT_FALSE(first.join_blocking().value().has_value()) << "the receive timed out";

    // The cancelled receive left nothing parked: the next value is queued for the next receive.
    ASSERT_TRUE(tx.send(5));
    EXPECT_EQ(rx.queued(), 1U);
    auto second = rt.block_on(rx.recv());
    EXPECT_EQ(second.value(), std::optional<int>(5));
}

// A timer and a send complete in the same turn, the timer first: the race goes to the timer and the value must
// still be there for the next read.
TEST(Channel, ReadyLosesNoValueWhenATimerWinsTheSameTurn) {
    using namespace asio::experimental::awaitable_operators;
    using Read = Expected<int, TryRecvError>;
    TestRuntime rt;
    auto [tx, rx] = channel<int>();
    auto race = rt.spawn([](Receiver<int>& rx) -> asio::awaitable<std::size_t> {
        auto race = rx.ready() || sleep(1s);
        auto raced = co_await std::move(race);
        co_return raced.index();
    }(rx));
    rt.clock().advance(1s);  // the timer's completion is queued, not yet run
    ASSERT_TRUE(tx.send(7));
    rt.settle();
    ASSERT_TRUE(race.is_finished());
    EXPECT_EQ(race.join_blocking().value(), 1U) << "the timer won";
    EXPECT_EQ(rx.try_recv(), Read(7));

    // ready() also completes at the end of the stream, and at once when a value is already queued.
    ASSERT_TRUE(tx.send(8));
    EXPECT_TRUE(rt.block_on(rx.ready()).has_value());
    EXPECT_EQ(rx.try_recv(), Read(8));
    auto end = rt.spawn(rx.ready());
    EXPECT_FALSE(end.is_finished());
    { auto gone = std::move(tx); }
    rt.settle();
    EXPECT_TRUE(end.is_finished());
    EXPECT_EQ(rx.try_recv(), Read(std::unexpected(TryRecvError::Disconnected)));
}

TEST(Channel, PlainThreadsSendWhileATaskReceives) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 20000;
    auto runtime = Runtime::start({.name = "chan-test", .worker_threads = 2}).value();
    auto [tx, rx] = channel<std::pair<int, int>>();
    auto consumer = runtime->spawn([](Receiver<std::pair<int, int>> rx) -> asio::awaitable<std::vector<int>> {
        std::vector<int> next(kThreads, 0);
        while (auto item = co_await rx.recv()) {
            auto [sender, seq] = *item;
            if (seq != next[static_cast<std::size_t>(sender)]) {
                throw std::runtime_error("out of order");
            }
            ++next[static_cast<std::size_t>(sender)];
        }
        co_return next;
    }(std::move(rx)));

    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t) {
        producers.emplace_back([t, tx = tx] {
            for (int i = 0; i < kPerThread; ++i) {
                if (!tx.send({t, i})) {
                    return;
                }
            }
        });
    }
    { auto last = std::move(tx); }
    for (auto& producer : producers) {
        producer.join();
    }
    auto counts = consumer.join_blocking();
    ASSERT_TRUE(counts.has_value()) << counts.error().text();
    EXPECT_EQ(*counts, std::vector<int>(kThreads, kPerThread));
}

TEST(Channel, BlockingRecvServesAPlainThread) {
    auto [tx, rx] = channel<int>();
    std::vector<int> got;
    std::thread consumer([&got, rx = std::move(rx)]() mutable {
        while (auto value = rx.blocking_recv()) {
            got.push_back(*value);
        }
    });
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(tx.send(i));
    }
    { auto last = std::move(tx); }
    consumer.join();
    ASSERT_EQ(got.size(), 100U);
    EXPECT_EQ(got.back(), 99);
}

enum class OneShotEnd { Sent, SenderDropped };

struct OneShotCase {
    std::string name;
    OneShotEnd end;
    bool receiver_parked_first;
    std::optional<int> expected;
};

class OneShotSignal : public ::testing::TestWithParam<OneShotCase> {};

TEST_P(OneShotSignal, ReceiverSeesTheValueOrTheDrop) {
    const OneShotCase& c = GetParam();
    TestRuntime rt;
    auto [tx, rx] = oneshot<int>();
    std::optional<OneShotSender<int>> sender(std::move(tx));
    auto receive = [](OneShotReceiver<int> rx) -> asio::awaitable<std::optional<int>> { co_return co_await rx.recv(); };
    std::optional<JoinHandle<std::optional<int>>> waiting;
    if (c.receiver_parked_first) {
        waiting = rt.spawn(receive(std::move(rx)));
        EXPECT_FALSE(waiting->is_finished());
    }
    if (c.end == OneShotEnd::Sent) {
        ASSERT_TRUE(std::move(*sender).send(42));
    }
    sender.reset();
    if (!c.receiver_parked_first) {
        waiting = rt.spawn(receive(std::move(rx)));
    }
    rt.settle();
    ASSERT_TRUE(waiting->is_finished());
    EXPECT_EQ(waiting->join_blocking().value(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OneShotSignal,
    ::testing::Values(OneShotCase{"value_to_parked", OneShotEnd::Sent, true, 42},
                      OneShotCase{"value_before_recv", OneShotEnd::Sent, false, 42},
                      OneShotCase{"drop_wakes_parked", OneShotEnd::SenderDropped, true, std::nullopt},
                      OneShotCase{"drop_before_recv", OneShotEnd::SenderDropped, false, std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST(OneShot, SendsOnceAndFailsWithoutReceiver) {
    auto [tx, rx] = oneshot<int>();
    auto [tx2, rx2] = oneshot<int>();
    ASSERT_TRUE(std::move(tx).send(1));
    EXPECT_FALSE(std::move(tx).send(2)) << "a one-shot sender is spent after one value";
    EXPECT_EQ(rx.try_recv().value(), 1);
    EXPECT_EQ(rx.try_recv().error(), TryRecvError::Disconnected);

    { auto gone = std::move(rx2); }
    EXPECT_TRUE(tx2.is_closed());
    EXPECT_FALSE(std::move(tx2).send(3));
}

}  // namespace
}  // namespace halvet::rt
