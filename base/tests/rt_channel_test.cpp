/*
 * Exercises the queued channel and the one-shot signal from coroutine tasks, plain threads and a
 * bare ready hook. Tests on TestRuntime step it with settle() and advance(), so each check knows
 * what has already run; the threaded ones start both sides together and compare counts afterwards.
 * Two rules recur: queued values come out before the end of the stream is reported, and sends fail
 * once the receiver is gone. Channel ends are dropped by moving them into a short inner scope or
 * by resetting an optional that holds them.
 */
#include "base/result.h"
#include "base/rt/channel.h"
#include "base/rt/oneshot.h"
#include "base/rt/test_runtime.h"
#include "base/rt/time.h"
#include "testing/numbered_senders.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <latch>
#include <memory>
#include <optional>
#include <semaphore>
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
    // The loop tests the optional and not the number, so a received 0 does not end it; only the
    // empty optional at the end of the stream does.
    while (auto value = co_await rx.recv()) {
        got.push_back(*value);
    }
    co_return got;
}

// One order of events for the test below. The expected output is not stored, as it follows from
// queued_before: with 5 it is 0, 1, 2, 3, 4 and then the final 100.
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
    // Optionals let the test drop each sender at a chosen moment.
    std::vector<std::optional<Sender<int>>> senders;
    senders.emplace_back(std::move(tx));
    for (int i = 0; i < c.extra_senders; ++i) {
        senders.emplace_back(*senders.front());
    }
    for (int i = 0; i < c.queued_before; ++i) {
        // Senders take turns: with two clones and five values, senders 0, 1, 2, 0, 1 send 0 to 4.
        // Values from senders that are dropped before the receiver starts must still arrive, in
        // the order sent.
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
    // One remaining sender is enough to keep the consumer waiting, even with the queue empty.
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
        // Moving a sender must not count as dropping it. The channel reads as Empty while `moved`
        // lives and as Disconnected after the scope, although the moved-from `tx` still exists.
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
    // One reference is held here and one by the queued copy.
    EXPECT_EQ(tracked.use_count(), 2);
    EXPECT_FALSE(tx.is_closed());
    { auto gone = std::move(rx); }
    EXPECT_TRUE(tx.is_closed());
    EXPECT_EQ(tracked.use_count(), 1) << "queued values are dropped with the receiver";
    EXPECT_FALSE(tx.send(tracked));
    // A clone made after the receiver has gone is closed from the start, and its failed send must
    // not keep the value either, so the count stays at 1.
    Sender<std::shared_ptr<int>> clone = tx;
    EXPECT_FALSE(clone.send(tracked));
    EXPECT_EQ(tracked.use_count(), 1);
}

TEST(Channel, CancelledRecvLosesNoValue) {
    TestRuntime rt;
    auto [tx, rx] = channel<int>();
    // The receiver is passed as a parameter rather than captured: parameters live in the coroutine
    // frame, while the lambda object is a temporary that is gone before the task resumes. By
    // reference, it also stays usable by the test after the timeout.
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
        // The operand order fixes the index that the race returns: 0 for ready() and 1 for the
        // timer.
        auto race = rx.ready() || sleep(1s);
        auto raced = co_await std::move(race);
        co_return raced.index();
    }(rx));
    rt.clock().advance(1s);  // the timer's completion is queued, not yet run
    ASSERT_TRUE(tx.send(7));
    rt.settle();
    ASSERT_TRUE(race.is_finished());
    EXPECT_EQ(race.join_blocking().value(), 1U) << "the timer won";
    // ready() only reports that a read would not wait; taking the value is a separate try_recv(),
    // so a lost race consumes nothing.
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
        // Holds the next number expected from each sender. Order is promised per sender only, so
        // {2, 0} may come before or after {0, 5}, but {2, 6} while next[2] is 5 throws, and the
        // join below reports the error.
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
        // Each thread owns a copy of the sender, so the stream ends once the original is dropped
        // and all four threads have finished.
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
    // The order check cannot notice values missing from a sender's tail; the final count of 20000
    // for each sender does.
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
    // `got` has no lock, so it may be read only after the join. The sender is dropped before it,
    // since blocking_recv() would otherwise keep the thread waiting.
    consumer.join();
    ASSERT_EQ(got.size(), 100U);
    EXPECT_EQ(got.back(), 99);
}

// A hook that counts its runs and holds a token, so a test sees whether it ran, and whether it is still kept.
struct CountingHook {
    // Shared with the hook, so the counter stays valid for as long as the channel holds the hook.
    std::shared_ptr<std::atomic<int>> runs = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<int> token = std::make_shared<int>(0);

    std::move_only_function<void()> hook() const {
        return [runs = runs, token = token] { runs->fetch_add(1); };
    }
    // This struct holds one reference and each living hook another, so 2 means that the hook still
    // exists somewhere and 1 that it was destroyed.
    bool kept() const { return token.use_count() > 1; }
};

enum class HookEnd { Send, SecondSend, LastSenderDropped, OneOfTwoSendersDropped, ReceiverDropped, Disarmed };

// One thing that happens to a channel with an armed hook, with the expected number of runs and the
// result of the next try_recv(). `read` is not checked for a dropped receiver, as nothing is left
// to read from.
struct HookCase {
    std::string name;
    HookEnd end;
    int runs;  // how often the hook ran
    Expected<int, TryRecvError> read;
};

class ChannelReadyHook : public ::testing::TestWithParam<HookCase> {};

TEST_P(ChannelReadyHook, RunsOnceWhenAValueIsQueuedOrTheStreamEnds) {
    const HookCase& c = GetParam();
    auto [tx, rx] = channel<int>();
    // The second sender separates dropping one sender, which must leave the hook armed, from
    // dropping the last one, which must run it.
    auto spare = std::optional<Sender<int>>(tx);
    CountingHook counting;
    ASSERT_TRUE(rx.arm_ready_hook(counting.hook()));
    EXPECT_EQ(*counting.runs, 0);
    switch (c.end) {
        case HookEnd::Send:
            ASSERT_TRUE(tx.send(1));
            break;
        case HookEnd::SecondSend:
            ASSERT_TRUE(tx.send(1));
            // The first send used up the hook, so this one only queues: the count stays at 1 and
            // the next read still gives 1.
            ASSERT_TRUE(tx.send(2));
            break;
        case HookEnd::LastSenderDropped:
            spare.reset();
            { auto last = std::move(tx); }
            break;
        case HookEnd::OneOfTwoSendersDropped:
            spare.reset();
            break;
        case HookEnd::ReceiverDropped: {
            // `gone` dies at the end of this case's block, so the receiver is destroyed before the
            // checks below.
            auto gone = std::move(rx);
            break;
        }
        case HookEnd::Disarmed:
            // True means the hook was taken back before it ran. The later send then finds no hook:
            // the value is queued and the count stays at 0.
            EXPECT_TRUE(rx.disarm_ready_hook());
            EXPECT_FALSE(rx.disarm_ready_hook()) << "nothing left to take back";
            ASSERT_TRUE(tx.send(1));
            break;
    }
    EXPECT_EQ(*counting.runs, c.runs);
    if (c.end == HookEnd::OneOfTwoSendersDropped) {
        EXPECT_TRUE(counting.kept()) << "still armed while a sender remains";
    } else {
        EXPECT_FALSE(counting.kept()) << "a hook that ran or was dropped is not kept";
    }
    if (c.end != HookEnd::ReceiverDropped) {
        EXPECT_EQ(rx.try_recv(), c.read);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChannelReadyHook,
    ::testing::Values(HookCase{"send", HookEnd::Send, 1, 1}, HookCase{"one_shot", HookEnd::SecondSend, 1, 1},
                      HookCase{"end", HookEnd::LastSenderDropped, 1, std::unexpected(TryRecvError::Disconnected)},
                      HookCase{"sender_left", HookEnd::OneOfTwoSendersDropped, 0, std::unexpected(TryRecvError::Empty)},
                      HookCase{"receiver_dropped", HookEnd::ReceiverDropped, 0, std::unexpected(TryRecvError::Empty)},
                      HookCase{"disarmed", HookEnd::Disarmed, 0, 1}),
    [](const auto& info) { return info.param.name; });

TEST(ChannelReadyHookArming, RefusedWhenTheWaitIsAlreadyOver) {
    auto [tx, rx] = channel<int>();
    ASSERT_TRUE(tx.send(1));
    CountingHook queued;
    // A refusal drops the hook without running it, so the caller must read again instead of
    // waiting for a call that will not come.
    EXPECT_FALSE(rx.arm_ready_hook(queued.hook())) << "a value is queued";
    EXPECT_FALSE(queued.kept());
    EXPECT_EQ(rx.try_recv(), (Expected<int, TryRecvError>(1)));

    { auto last = std::move(tx); }
    CountingHook ended;
    EXPECT_FALSE(rx.arm_ready_hook(ended.hook())) << "the stream has ended";
    EXPECT_FALSE(ended.kept());
    EXPECT_EQ(*queued.runs + *ended.runs, 0);
}

// The hook runs outside the channel's lock: it may read the channel, and send to it, without deadlocking.
TEST(ChannelReadyHookArming, RunsOutsideTheLock) {
    auto [tx, rx] = channel<int>();
    std::optional<std::size_t> seen;
    ASSERT_TRUE(rx.arm_ready_hook([&] {
        // The value is queued before the hook runs, so this sees 1. The nested send does not run
        // the hook again, as it is spent, and leaves two values queued.
        seen = rx.queued();
        EXPECT_TRUE(tx.send(2));
    }));
    ASSERT_TRUE(tx.send(1));
    EXPECT_EQ(seen, std::optional<std::size_t>(1));
    EXPECT_EQ(rx.queued(), 2U);
}

// A consumer thread waits with the hook alone while several threads send and then leave: every value arrives in
// each sender's order, every armed hook runs exactly once, and the end is seen (a lost wake-up hangs the test).
TEST(ChannelReadyHookRace, NoWakeUpIsLostOrDoubledAgainstRacingSenders) {
    constexpr int kRounds = 200;
    constexpr int kThreads = 3;
    constexpr int kPerThread = 300;
    for (int round = 0; round < kRounds; ++round) {
        auto [tx, rx] = channel<testing::Numbered>();
        std::counting_semaphore<> woken(0);
        std::atomic<int> runs = 0;
        // Only this thread changes `armed`, so it is a plain int, while `runs` is atomic because
        // hooks run on the sending threads.
        int armed = 0;
        testing::SendOrder order(kThreads);
        std::latch go(kThreads + 1);
        // The sender is moved away completely; one left here would keep the stream open and the
        // loop would never see Disconnected.
        auto senders = testing::start_numbered_senders(std::move(tx), kThreads, kPerThread, go);
        go.arrive_and_wait();
        while (true) {
            auto got = rx.try_recv();
            if (got) {
                order.see(*got);
                continue;
            }
            if (got.error() == TryRecvError::Disconnected) {
                break;
            }
            // A value or the end may arrive between the empty read and this call. Arming is then
            // refused and the loop reads again at once, so it sleeps only when a hook is really in
            // place to wake it.
            if (rx.arm_ready_hook([&] {
                    runs.fetch_add(1);
                    woken.release();
                })) {
                ++armed;
                woken.acquire();
            }
        }
        senders.clear();
        ASSERT_TRUE(order.in_order) << "round " << round;
        ASSERT_EQ(order.received, kThreads * kPerThread) << "round " << round;
        // Each armed hook is matched by one acquire(), so a missing run would hang above, and a
        // doubled one makes `runs` exceed `armed`.
        ASSERT_EQ(runs.load(), armed) << "round " << round;
    }
}

// Taking the hook back races a send, and a dropped receiver races a send: the hook runs or is dropped unrun, never
// both and never neither, and nothing holds it afterwards.
TEST(ChannelReadyHookRace, TakingTheHookBackOrDroppingTheReceiverRacesASend) {
    constexpr int kIterations = 2000;
    for (int i = 0; i < kIterations; ++i) {
        auto [tx, rx] = channel<int>();
        CountingHook counting;
        ASSERT_TRUE(rx.arm_ready_hook(counting.hook()));
        std::latch go(2);
        // A plain bool is enough, as it is read only after the thread has been joined.
        bool sent = false;
        std::thread sender([&, tx = std::move(tx)] {
            go.arrive_and_wait();
            sent = tx.send(i);
        });
        go.arrive_and_wait();
        // Odd iterations drop the receiver and even ones take the hook back, so each race gets
        // 1000 tries.
        const bool drop_receiver = i % 2 == 1;
        bool disarmed = false;
        if (drop_receiver) {
            auto gone = std::move(rx);
        } else {
            disarmed = rx.disarm_ready_hook();
        }
        sender.join();
        // Counted after the join, because the hook may still be running on the sender's thread
        // when disarm_ready_hook() returns false.
        const int runs = *counting.runs;
        ASSERT_FALSE(counting.kept()) << "iteration " << i;
        if (drop_receiver) {
            ASSERT_EQ(runs, sent ? 1 : 0) << "iteration " << i << ": the hook runs exactly when the send lands";
        } else {
            ASSERT_TRUE(sent);
            // Either the hook was taken back in time (0 runs plus 1) or the send ran it first (1
            // run plus 0). A sum of 0 is a lost hook and 2 a doubled one.
            ASSERT_EQ(runs + (disarmed ? 1 : 0), 1) << "iteration " << i;
            ASSERT_EQ(rx.try_recv(), (Expected<int, TryRecvError>(i))) << "the value is queued either way";
        }
    }
}

enum class OneShotEnd { Sent, SenderDropped };

// An empty `expected` stands for a sender that went away without sending.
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
    // Runs in both cases. After a send it destroys a spent sender, which must not turn the
    // delivered 42 into a drop; without a send it is the drop itself.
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
    // std::move is only a cast, so `tx` is still there to be asked again. The refused 2 must not
    // replace the 1 that is waiting.
    EXPECT_FALSE(std::move(tx).send(2)) << "a one-shot sender is spent after one value";
    EXPECT_EQ(rx.try_recv().value(), 1);
    // Once the single value is taken, no other can follow, so the state is Disconnected and not
    // Empty.
    EXPECT_EQ(rx.try_recv().error(), TryRecvError::Disconnected);

    { auto gone = std::move(rx2); }
    EXPECT_TRUE(tx2.is_closed());
    EXPECT_FALSE(std::move(tx2).send(3));
}

}  // namespace
}  // namespace halvet::rt
