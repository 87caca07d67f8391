// A runtime for tests: no worker threads, virtual time, driven by the test thread.
//
//   rt::TestRuntime rt;
//   auto task = rt.spawn(watchdog());
//   rt.advance(std::chrono::seconds(3));      // fires due timers in order, running woken tasks at each instant
//   EXPECT_TRUE(task.is_finished());
//
// The virtual clock also backs clock::now_ms() and friends while installed with clock::ScopedClock.
#pragma once

#include "base/rt/clock.h"
#include "base/rt/runtime.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

namespace halvet::rt {

// The test thread only.
class TestRuntime {
public:
    explicit TestRuntime(VirtualClock::Start start = {}) : m_clock(start) {
        auto started =
            Runtime::start({.name = "test-rt", .worker_threads = 0, .blocking_threads = 2, .clock = &m_clock});
        if (!started) {
            std::fprintf(stderr, "%s\n", started.error().c_str());
            std::abort();
        }
        m_runtime = std::move(*started);
    }

    Runtime& runtime() { return *m_runtime; }
    VirtualClock& clock() { return m_clock; }

    // Spawns and runs the task up to its first wait.
    template <typename T>
    JoinHandle<T> spawn(asio::awaitable<T> task) {
        auto handle = m_runtime->spawn(std::move(task));
        settle();
        return handle;
    }

    // Only for work that needs no virtual time to pass: nothing advances the clock meanwhile.
    template <typename T>
    JoinResult<T> block_on(asio::awaitable<T> task) {
        return m_runtime->block_on(std::move(task));
    }

    // Runs every task that can make progress without time passing.
    void settle() { m_runtime->run_until_idle(); }

    void advance(Duration step) {
        settle();
        m_clock.advance(step, [this] { settle(); });
    }

private:
    VirtualClock m_clock;  // outlives the runtime
    std::unique_ptr<Runtime> m_runtime;
};

}  // namespace halvet::rt
