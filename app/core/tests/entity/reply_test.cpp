#include "app/core/entity/reply.h"

#include "app/core/tests/entity/ui_turns.h"

#include <QtCore/QCoreApplication>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

namespace halvet::ui {
namespace {

Task await_reply(ReplyReceiver<std::unique_ptr<std::string>> receiver, std::string& seen) {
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

}  // namespace
}  // namespace halvet::ui
