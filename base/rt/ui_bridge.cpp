/*
 * Keeps one process-wide executor behind a mutex and forwards closures to it. Posting copies the
 * shared pointer under the lock and calls through that copy, so replacing or removing the executor
 * meanwhile cannot destroy the function being run.
 */
#include "base/rt/ui_bridge.h"

#include <memory>
#include <mutex>
#include <utility>

namespace halvet::rt {

namespace {

std::mutex g_mutex;
std::shared_ptr<const UiExecutor> g_executor;

}  // namespace

void set_ui_executor(UiExecutor executor) {
    auto installed = executor ? std::make_shared<const UiExecutor>(std::move(executor)) : nullptr;
    std::lock_guard lock(g_mutex);
    g_executor = std::move(installed);
}

bool post_to_ui(std::function<void()> fn) {
    std::shared_ptr<const UiExecutor> executor;
    {
        std::lock_guard lock(g_mutex);
        executor = g_executor;
    }
    if (!executor || !fn) {
        return false;
    }
    // Called outside the lock: an executor may itself post or reinstall.
    (*executor)(std::move(fn));
    return true;
}

}  // namespace halvet::rt
