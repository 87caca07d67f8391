/*
 * Checks that work posted for the UI goes to the installed executor and is refused when there is
 * none. The fake loop separates posting from running: one post comes from the test thread and one
 * from a runtime task, and both must stay queued until the pump. The executor is shared by all
 * posters, so the test clears it again at the end.
 */
#include "base/rt/runtime.h"
#include "base/rt/ui_bridge.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace halvet::rt {
namespace {

// Stands in for the UI event loop: posted work queues up and runs only when the test thread pumps it.
class FakeUiLoop {
public:
    void install() {
        // The executor keeps a pointer to this loop, so it must be replaced or cleared before the
        // loop is destroyed.
        set_ui_executor([this](std::function<void()> fn) {
            std::lock_guard lock(m_mutex);
            m_queue.push_back(std::move(fn));
        });
    }
    std::size_t pump() {
        std::deque<std::function<void()>> ready;
        {
            std::lock_guard lock(m_mutex);
            // Taking the queue under the lock and running it outside lets a function post again
            // without locking the mutex twice.
            ready.swap(m_queue);
        }
        for (auto& fn : ready) {
            fn();
        }
        return ready.size();
    }

private:
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_queue;
};

TEST(UiBridge, PostsReachTheInstalledExecutorInOrderAndNeverRunInline) {
    FakeUiLoop loop;
    std::vector<std::string> ran;
    EXPECT_FALSE(post_to_ui([&] { ran.push_back("before install"); }));

    loop.install();
    EXPECT_TRUE(post_to_ui([&] { ran.push_back("from test"); }));
    auto runtime = Runtime::start({.name = "ui-test", .worker_threads = 1}).value();
    auto task = runtime->spawn([](std::vector<std::string>& ran) -> asio::awaitable<bool> {
        co_return post_to_ui([&ran] { ran.push_back("from runtime"); });
    }(ran));
    EXPECT_TRUE(task.join_blocking().value());
    EXPECT_TRUE(ran.empty()) << "work runs on the UI loop, not in the poster";
    EXPECT_EQ(loop.pump(), 2U);
    EXPECT_EQ(ran, (std::vector<std::string>{"from test", "from runtime"}));

    set_ui_executor({});
    EXPECT_FALSE(post_to_ui([&] { ran.push_back("after removal"); }));
    EXPECT_EQ(loop.pump(), 0U);
    EXPECT_EQ(ran.size(), 2U);
}

}  // namespace
}  // namespace halvet::rt
