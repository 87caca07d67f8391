/*
 * Runs coroutines on an asio context and blocking jobs on a separate pool, and takes both down in
 * a fixed order. An async task enters a registry when spawned and leaves it when its ticket dies,
 * which tells shutdown whom to abort and when the last one has unwound. A thread-local pointer
 * marks the threads driving a runtime, so a free spawn() made inside a task stays on that runtime,
 * while unmarked threads fall back to the shared one.
 */
#include "base/rt/runtime.h"

#include <boost/system/system_error.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

namespace halvet::rt {

namespace {

thread_local Runtime* t_current = nullptr;

std::mutex g_shared_mutex;
Runtime* g_shared = nullptr;  // left running at exit unless shutdown_shared() is called
RuntimeOptions g_shared_options;

}  // namespace

namespace detail {

// Thread-safe. The live async tasks of one runtime, so shutdown can cancel them and wait for them to unwind.
class TaskRegistry {
public:
    std::optional<std::uint64_t> add(const std::shared_ptr<TaskCore>& task) {
        std::lock_guard lock(m_mutex);
        if (m_closed) {
            return std::nullopt;
        }
        const std::uint64_t id = m_next_id++;
        m_tasks.emplace(id, task);
        return id;
    }

    void remove(std::uint64_t id) {
        std::unique_lock lock(m_mutex);
        m_tasks.erase(id);
        const bool empty = m_tasks.empty();
        lock.unlock();
        if (empty) {
            m_drained.notify_all();
        }
    }

    // Refuses new tasks and returns the live ones.
    std::vector<std::shared_ptr<TaskCore>> close() {
        // Closing and copying under one lock leaves no gap: a live task is either in the returned
        // list or refused by add().
        std::lock_guard lock(m_mutex);
        m_closed = true;
        std::vector<std::shared_ptr<TaskCore>> live;
        for (const auto& [id, weak] : m_tasks) {
            if (auto task = weak.lock()) {
                live.push_back(std::move(task));
            }
        }
        return live;
    }

    bool empty() const {
        std::lock_guard lock(m_mutex);
        return m_tasks.empty();
    }

    bool wait_drained(std::chrono::milliseconds grace) {
        std::unique_lock lock(m_mutex);
        return m_drained.wait_for(lock, grace, [&] { return m_tasks.empty(); });
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_drained;
    // Weak, so an entry does not keep a task's state alive; close() skips those already gone.
    std::unordered_map<std::uint64_t, std::weak_ptr<TaskCore>> m_tasks;
    std::uint64_t m_next_id = 0;
    bool m_closed = false;
};

TaskTicket::~TaskTicket() {
    // The lock keeps the registry alive through remove(); a ticket that outlives the registry does
    // nothing.
    if (auto registry = m_registry.lock()) {
        registry->remove(m_id);
    }
}

JoinError join_error_from(const std::exception_ptr& error, bool abort_requested) {
    // A cancelled await usually ends the task with an exception, so after an abort request
    // whatever escaped counts as Cancelled and its text is dropped.
    if (abort_requested) {
        return JoinError{JoinErrorKind::Cancelled, {}};
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        return JoinError{JoinErrorKind::Failed, failure.what()};
    } catch (...) {
        return JoinError{JoinErrorKind::Failed, "unknown exception"};
    }
}

CurrentRuntime::CurrentRuntime(Runtime* runtime) : m_previous(std::exchange(t_current, runtime)) {}

CurrentRuntime::~CurrentRuntime() {
    t_current = m_previous;
}

}  // namespace detail

Runtime::Runtime(RuntimeOptions options)
    : m_options(std::move(options)),
      m_clock(m_options.clock != nullptr ? m_options.clock : &steady_clock()),
      m_registry(std::make_shared<detail::TaskRegistry>()),
      m_work(m_context.get_executor()) {
    bind_clock(m_context, *m_clock);
}

Result<std::unique_ptr<Runtime>> Runtime::start(RuntimeOptions options) {
    // Zero becomes one, or blocking jobs would never run. Zero worker threads is left alone: it
    // means the caller drives.
    options.blocking_threads = std::max<std::size_t>(options.blocking_threads, 1);
    std::unique_ptr<Runtime> runtime(new Runtime(std::move(options)));
    // On failure, destroying `runtime` shuts down the threads started so far.
    if (auto started = runtime->start_threads(); !started) {
        return err(with_context(fmt::format("start runtime {}", runtime->name()), started.error()));
    }
    return runtime;
}

Result<Ok> Runtime::start_threads() {
    for (std::size_t i = 0; i < m_options.worker_threads; ++i) {
        auto worker = NamedThread::spawn(fmt::format("{}-{}", m_options.name, i), [this] {
            detail::CurrentRuntime current(this);
            for (;;) {
                try {
                    // The work guard keeps run() from returning while idle, so a normal return
                    // means the context was stopped. After an exception it can be called again
                    // without a restart.
                    m_context.run();
                    return;
                } catch (const std::exception& error) {
                    // A handler outside any task threw; the worker carries on with the rest.
                    log_to(sink_or_process(m_options.log), LogLevel::Error, "rt", "[rt] {}: handler failed: {}",
                           thread::current_name(), error.what());
                }
            }
        });
        if (!worker) {
            return err(worker.error());
        }
        m_workers.push_back(std::move(*worker));
    }
    for (std::size_t i = 0; i < m_options.blocking_threads; ++i) {
        auto worker = NamedThread::spawn(fmt::format("{}-blk-{}", m_options.name, i), [this] {
            detail::CurrentRuntime current(this);
            // The pool has no threads of its own; this one serves it until the pool stops.
            m_blocking.attach();
        });
        if (!worker) {
            return err(worker.error());
        }
        m_blocking_threads.push_back(std::move(*worker));
    }
    return Ok{};
}

Runtime::~Runtime() {
    shutdown();
}

void Runtime::shutdown() {
    if (m_shut_down) {
        return;
    }
    m_shut_down = true;
    // Blocking jobs are not registered, so they are neither aborted here nor waited for in the
    // drain.
    for (const auto& task : m_registry->close()) {
        task->abort();
    }
    if (manual()) {
        // A pass that runs no handler ends the loop even with tasks left; otherwise a task waiting
        // for a clock nobody advances would spin here forever.
        while (!m_registry->empty() && run_until_idle() > 0) {
        }
    } else {
        m_registry->wait_drained(m_options.shutdown_grace);
    }
    m_work.reset();
    // Each stop comes before its join, or idle threads would never return. A blocking job already
    // running is still waited for.
    m_context.stop();
    m_workers.clear();
    m_blocking.stop();
    m_blocking_threads.clear();
}

std::optional<detail::TaskTicket> Runtime::track(const std::shared_ptr<detail::TaskCore>& task) {
    auto id = m_registry->add(task);
    if (!id) {
        return std::nullopt;
    }
    return detail::TaskTicket(m_registry, *id);
}

std::size_t Runtime::run_until_idle() {
    detail::CurrentRuntime current(this);
    std::size_t ran = 0;
    for (;;) {
        // poll() on a stopped context runs nothing, so the stop has to be cleared first.
        if (m_context.stopped()) {
            m_context.restart();
        }
        const std::size_t now = m_context.poll();
        if (now == 0) {
            return ran;
        }
        ran += now;
    }
}

Runtime* Runtime::current() {
    return t_current;
}

bool configure_shared(RuntimeOptions options) {
    std::lock_guard lock(g_shared_mutex);
    if (g_shared != nullptr) {
        return false;
    }
    g_shared_options = std::move(options);
    return true;
}

Runtime& shared() {
    // Held across the start, so two first callers get the same runtime.
    std::lock_guard lock(g_shared_mutex);
    if (g_shared == nullptr) {
        // Passes a copy: a runtime created after shutdown_shared() starts with the same options.
        auto started = Runtime::start(g_shared_options);
        if (!started) {
            // The process ends next, before a queued log line could be written: standard error, directly.
            fmt::print(stderr, "[rt] {}\n", started.error());
            std::abort();
        }
        g_shared = started->release();
    }
    return *g_shared;
}

void shutdown_shared() {
    std::unique_lock lock(g_shared_mutex);
    Runtime* runtime = std::exchange(g_shared, nullptr);
    // Teardown joins threads, and one of them calling shared() would deadlock if the lock were
    // still held.
    lock.unlock();
    delete runtime;
}

Runtime& current_or_shared() {
    if (Runtime* runtime = Runtime::current()) {
        return *runtime;
    }
    return shared();
}

}  // namespace halvet::rt
