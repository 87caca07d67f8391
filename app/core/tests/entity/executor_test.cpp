#include "app/core/entity/ui_executor.h"
#include "app/core/tests/entity/executor_child.h"
#include "base/rt/ui_bridge.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QThread>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include <sys/wait.h>

namespace halvet::entity {
namespace {

constexpr const char* kTeardownChild = "HALVET_TEST_EXECUTOR_TEARDOWN_CHILD";
bool g_posted_during_teardown = false;

TEST(UiPost, RunsOnTheUiThreadInPostingOrderAndDropsCallsToDestroyedReceivers) {
    auto receiver = std::make_unique<QObject>();
    QObject kept;
    std::vector<int> ran;
    std::vector<bool> on_ui;
    const QPointer<QObject> receiver_handle(receiver.get());
    const QPointer<QObject> kept_handle(&kept);

    std::thread worker([&] {
        EXPECT_FALSE(on_ui_thread());
        for (int i = 0; i < 100; ++i) {
            post(kept_handle, [&, i] {
                ran.push_back(i);
                on_ui.push_back(QThread::currentThread() == QCoreApplication::instance()->thread());
            });
        }
        post(receiver_handle, [&] { ran.push_back(-1); });
        // The runtime's bridge goes through the same queue.
        EXPECT_TRUE(rt::post_to_ui([&] {
            ran.push_back(1000);
            on_ui.push_back(QThread::currentThread() == QCoreApplication::instance()->thread());
        }));
    });
    worker.join();
    EXPECT_TRUE(ran.empty());
    receiver.reset();  // destroyed after the post, before the UI thread runs it
    QCoreApplication::processEvents();

    ASSERT_EQ(ran.size(), 101u);
    // Posting order holds across both entries, and the runtime's call ran on the UI thread too.
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(ran[i], i);
    }
    EXPECT_EQ(ran.back(), 1000);
    EXPECT_EQ(std::count(on_ui.begin(), on_ui.end(), true), 101);
    EXPECT_TRUE(on_ui_thread());
}

TEST(UiBatch, DeliversEverythingPushedBeforeATurnInOneCall) {
    QObject view;
    std::vector<std::vector<int>> deliveries;
    Batch<int> batch(&view, [&](std::vector<int> items) { deliveries.push_back(std::move(items)); });

    std::thread producer([&] {
        for (int i = 0; i < 500; ++i) {
            batch.push(i);
        }
    });
    producer.join();
    QCoreApplication::processEvents();
    ASSERT_EQ(deliveries.size(), 1u);
    ASSERT_EQ(deliveries[0].size(), 500u);
    EXPECT_EQ(deliveries[0].front(), 0);
    EXPECT_EQ(deliveries[0].back(), 499);

    batch.push(7);
    QCoreApplication::processEvents();
    ASSERT_EQ(deliveries.size(), 2u);
    EXPECT_EQ(deliveries[1], std::vector<int>{7});
}

TEST(UiBatch, StopsWithItsContext) {
    int delivered = 0;
    auto view = std::make_unique<QObject>();
    Batch<int> batch(view.get(), [&](std::vector<int>) { ++delivered; });
    std::thread([&] { batch.push(1); }).join();
    view.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(delivered, 0);
}

// A worker may still post while the application is destroyed (a player build finishing at quit); the application is
// gone before its receiver is, so such a post must be refused rather than queued on what is being torn down.
TEST(UiPost, APostWhileTheApplicationIsDestroyedIsRefused) {
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    const int status = std::system(fmt::format("{}=1 '{}'", kTeardownChild, self.string()).c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace

namespace test {

std::optional<int> run_executor_teardown_child_if_asked(int argc, char** argv) {
    if (std::getenv(kTeardownChild) == nullptr) {
        return std::nullopt;
    }
    // Added before the executor's own routine, so the application's destructor runs it after that one.
    qAddPostRoutine([] { g_posted_during_teardown = post([] {}); });
    {
        QCoreApplication app(argc, argv);
        install_executor(app);
    }
    return g_posted_during_teardown ? 1 : 0;
}

}  // namespace test
}  // namespace halvet::entity
