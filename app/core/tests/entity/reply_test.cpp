#include "app/core/entity/reply.h"

#include "app/core/tests/entity/ui_turns.h"

#include <QtCore/QCoreApplication>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

namespace halvet::entity {
namespace {

Task await_reply(ReplyReceiver<std::unique_ptr<std::string>> receiver, std::string& seen,
                 std::shared_ptr<int> /*held*/ = nullptr) {
    auto reply = co_await std::move(receiver);
    seen = !reply ? "closed" : *reply ? **reply : "null";
}

TEST(Reply, ReachesTheWaitingTaskFromAWorkerThread) {
    auto [sender, receiver] = reply_channel<std::unique_ptr<std::string>>();
    std::string seen;
    Task task = await_reply(std::move(receiver), seen);
    test::next_turns();
    std::thread([sender = std::move(sender)]() mutable {
        sender.send(std::make_unique<std::string>("summary"));
    }).join();
    EXPECT_TRUE(seen.empty());
    test::next_turns();
    EXPECT_EQ(seen, "summary");
    EXPECT_TRUE(task.done());
}

TEST(Reply, ADroppedSenderEndsTheWaitWithNothing) {
    auto [sender, receiver] = reply_channel<std::unique_ptr<std::string>>();
    std::string seen;
    Task task = await_reply(std::move(receiver), seen);
    // The sender is gone before the task even starts waiting.
    std::thread([dropped = std::move(sender)] {}).join();
    test::next_turns();
    EXPECT_EQ(seen, "closed");
}

TEST(Reply, ACancelledTaskIgnoresALateReply) {
    auto [sender, receiver] = reply_channel<std::unique_ptr<std::string>>();
    std::string seen;
    {
        Task task = await_reply(std::move(receiver), seen);
        test::next_turns();
    }
    sender.send(std::make_unique<std::string>("late"));
    test::next_turns();
    EXPECT_TRUE(seen.empty());
}

// When the executor shuts down, the replies still to come can no longer be delivered: a detached task waiting for
// one, or not started yet, is ended then and lets go of what it holds, instead of being left suspended for ever.
TEST(Reply, DetachedTasksStillWaitingEndWithTheExecutor) {
    auto held = std::make_shared<int>(0);
    auto [waiting_sender, waiting] = reply_channel<std::unique_ptr<std::string>>();
    auto [unstarted_sender, unstarted] = reply_channel<std::unique_ptr<std::string>>();
    auto [answered_sender, answered] = reply_channel<std::unique_ptr<std::string>>();
    std::string seen;
    std::string answered_seen;
    await_reply(std::move(waiting), seen, held).detach();
    await_reply(std::move(answered), answered_seen, held).detach();
    test::next_turns();
    answered_sender.send(std::make_unique<std::string>("in time"));
    test::next_turns();
    EXPECT_EQ(answered_seen, "in time");
    await_reply(std::move(unstarted), seen, held).detach();
    EXPECT_EQ(held.use_count(), 3);

    Task::end_detached();
    EXPECT_EQ(held.use_count(), 1);
    waiting_sender.send(std::make_unique<std::string>("late"));
    unstarted_sender.send(std::make_unique<std::string>("late"));
    test::next_turns();
    EXPECT_TRUE(seen.empty());
}

}  // namespace
}  // namespace halvet::entity
