#include "app/core/entity/reply.h"

#include <QtCore/QCoreApplication>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

namespace halvet::ui {
namespace {

void next_turns() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
    }
}

Task await_reply(ReplyReceiver<std::unique_ptr<std::string>> receiver, std::string& seen) {
    auto reply = co_await std::move(receiver);
    seen = !reply ? "closed" : *reply ? **reply : "null";
}

TEST(Reply, ReachesTheWaitingTaskFromAWorkerThread) {
    auto [sender, receiver] = reply_channel<std::unique_ptr<std::string>>();
    std::string seen;
    Task task = await_reply(std::move(receiver), seen);
    next_turns();
    std::thread([sender = std::move(sender)]() mutable {
        sender.send(std::make_unique<std::string>("summary"));
    }).join();
    EXPECT_TRUE(seen.empty());
    next_turns();
    EXPECT_EQ(seen, "summary");
    EXPECT_TRUE(task.done());
}

TEST(Reply, ADroppedSenderEndsTheWaitWithNothing) {
    auto [sender, receiver] = reply_channel<std::unique_ptr<std::string>>();
    std::string seen;
    Task task = await_reply(std::move(receiver), seen);
    // The sender is gone before the task even starts waiting.
    std::thread([dropped = std::move(sender)] {}).join();
    next_turns();
    EXPECT_EQ(seen, "closed");
}

TEST(Reply, ACancelledTaskIgnoresALateReply) {
    auto [sender, receiver] = reply_channel<std::unique_ptr<std::string>>();
    std::string seen;
    {
        Task task = await_reply(std::move(receiver), seen);
        next_turns();
    }
    sender.send(std::make_unique<std::string>("late"));
    next_turns();
    EXPECT_TRUE(seen.empty());
}

}  // namespace
}  // namespace halvet::ui
