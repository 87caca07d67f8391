// The async runtime: an asio io_context run by a few named worker threads, a pool for blocking work, and the clock
// every timer of its tasks reads.
//
//   auto handle = rt::spawn(run_session(config));        // on the current runtime, else the shared one
//   auto rows = rt::spawn_blocking([db] { return db.load(); });
//   handle.abort();                                      // cancels at the task's current await
//   auto joined = co_await handle.join();                // value, or JoinError (cancelled / failed: text)
//
//   // tests: a runtime the test thread drives, on virtual time
//   rt::VirtualClock clock;
//   auto runtime = rt::Runtime::start({.worker_threads = 0, .clock = &clock}).value();
//   auto task = runtime->spawn(work());
//   clock.advance(std::chrono::seconds(1), [&] { runtime->run_until_idle(); });
//
// Each spawned task runs on its own strand, so the branches of an awaitable_operators race inside one task never run
// at the same time. The application calls rt::shutdown_shared() before it exits.
#pragma once

#include "base/log_sink.h"
#include "base/result.h"
#include "base/rt/clock.h"
#include "base/rt/task.h"
#include "base/thread.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace halvet::rt {

struct RuntimeOptions {
    // Worker threads are named "{name}-{i}", blocking threads "{name}-blk-{i}".
    std::string name = "halvet-rt";
    // 0: no worker threads; the caller drives the runtime with run_until_idle() or block_on().
    std::size_t worker_threads = 2;
    std::size_t blocking_threads = 4;
    // The clock of every timer on this runtime; nullptr is the real steady clock. Must outlive the runtime.
    Clock* clock = nullptr;
    // How long shutdown waits for aborted tasks to unwind before it stops the threads regardless.
    std::chrono::milliseconds shutdown_grace{5000};
    // Where a worker reports a handler that threw outside any task; nullptr is the process-wide log. Must outlive
    // the runtime.
    LogSink* log = nullptr;
};

namespace detail {

class TaskRegistry;

// Owned by a task's completion handler. Keeps the task in its runtime's registry until the completion is run or
// destroyed.
class TaskTicket {
public:
    TaskTicket(std::weak_ptr<TaskRegistry> registry, std::uint64_t id) : m_registry(std::move(registry)), m_id(id) {}
    TaskTicket(TaskTicket&& other) noexcept : m_registry(std::move(other.m_registry)), m_id(other.m_id) {
        other.m_registry.reset();
    }
    TaskTicket& operator=(TaskTicket&&) = delete;
    ~TaskTicket();

private:
    std::weak_ptr<TaskRegistry> m_registry;
    std::uint64_t m_id;
};

// Cancelled when the task was aborted, Failed with the exception's text otherwise.
JoinError join_error_from(const std::exception_ptr& error, bool abort_requested);

// Touched only on the task's strand: by the task, then by its completion.
template <typename T>
class Stash {
public:
    void put(T value) { m_value.emplace(std::move(value)); }
    T take() { return std::move(*m_value); }

private:
    std::optional<T> m_value;
};

// Runs the task and keeps its value for the completion (asio's own completion would need T default-constructible).
template <typename T>
asio::awaitable<void> run_task(asio::awaitable<T> task, std::shared_ptr<Stash<T>> stash) {
    stash->put(co_await std::move(task));
}

inline asio::awaitable<void> run_task(asio::awaitable<void> task, std::shared_ptr<Stash<std::monostate>>) {
    co_await std::move(task);
}

}  // namespace detail

// Thread-safe: spawn from any thread. run_until_idle() and block_on() drive a runtime without worker threads, from
// one thread at a time.
class Runtime {
public:
    static Result<std::unique_ptr<Runtime>> start(RuntimeOptions options = {});

    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    ~Runtime();

    // Aborts every task, lets them unwind (up to the grace period), then stops and joins the threads. Tasks spawned
    // afterwards are cancelled at once. Idempotent; not from one of this runtime's own threads.
    void shutdown();

    asio::any_io_executor executor() { return m_context.get_executor(); }
    asio::io_context& context() { return m_context; }
    Clock& clock() const { return *m_clock; }
    const std::string& name() const { return m_options.name; }

    template <typename T>
    JoinHandle<T> spawn(asio::awaitable<T> task);
    // As spawn(), on `strand` (a strand of this runtime's context) instead of a strand of its own: a task that mostly
    // drives one connection shares the connection's strand, so its operations there need no hop.
    template <typename T>
    JoinHandle<T> spawn_on(asio::any_io_executor strand, asio::awaitable<T> task);

    // Runs `job` on the blocking pool. abort() only keeps a job that has not started from starting.
    template <typename F>
    JoinHandle<std::invoke_result_t<F&>> spawn_blocking(F job);

    // Runs ready work until none is left; returns how many handlers ran. Runtimes without worker threads only.
    std::size_t run_until_idle();

    // Runs `task` to its end and returns its outcome. On a runtime without worker threads the calling thread runs
    // the runtime meanwhile; otherwise it just waits. Never from one of this runtime's threads.
    template <typename T>
    JoinResult<T> block_on(asio::awaitable<T> task);

    // The runtime whose thread calls: a worker or blocking thread, or a thread inside run_until_idle()/block_on().
    static Runtime* current();

private:
    explicit Runtime(RuntimeOptions options);
    Result<Ok> start_threads();
    bool manual() const { return m_options.worker_threads == 0; }
    // Registers an async task; false once the runtime is shutting down.
    std::optional<detail::TaskTicket> track(const std::shared_ptr<detail::TaskCore>& task);

    RuntimeOptions m_options;
    Clock* m_clock;
    std::shared_ptr<detail::TaskRegistry> m_registry;
    asio::io_context m_context;
    asio::executor_work_guard<asio::io_context::executor_type> m_work;
    asio::thread_pool m_blocking{0};
    std::vector<NamedThread> m_workers;
    std::vector<NamedThread> m_blocking_threads;
    bool m_shut_down = false;
};

template <typename T>
JoinHandle<T> Runtime::spawn(asio::awaitable<T> task) {
    return spawn_on(asio::make_strand(m_context), std::move(task));
}

template <typename T>
JoinHandle<T> Runtime::spawn_on(asio::any_io_executor strand, asio::awaitable<T> task) {
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    auto state = std::make_shared<detail::TaskState<T>>();
    auto ticket = track(state);
    if (!ticket) {
        state->set_result(std::unexpected(JoinError{JoinErrorKind::Cancelled, {}}));
        return JoinHandle<T>(std::move(state));
    }
    state->bind_async(strand);
    auto stash = std::make_shared<detail::Stash<Value>>();
    asio::co_spawn(
        strand, detail::run_task(std::move(task), stash),
        asio::bind_cancellation_slot(
            state->cancellation_slot(), [completer = detail::TaskCompleter<T>(state), state, stash,
                                         ticket = std::move(*ticket)](std::exception_ptr error) mutable {
                if (error) {
                    completer.complete(std::unexpected(detail::join_error_from(error, state->abort_requested())));
                } else if constexpr (std::is_void_v<T>) {
                    completer.complete(JoinResult<void>());
                } else {
                    completer.complete(stash->take());
                }
            }));
    return JoinHandle<T>(std::move(state));
}

template <typename F>
JoinHandle<std::invoke_result_t<F&>> Runtime::spawn_blocking(F job) {
    using R = std::invoke_result_t<F&>;
    auto state = std::make_shared<detail::TaskState<R>>();
    asio::post(m_blocking, [completer = detail::TaskCompleter<R>(state), state, job = std::move(job)]() mutable {
        if (state->abort_requested()) {
            completer.complete(std::unexpected(JoinError{JoinErrorKind::Cancelled, {}}));
            return;
        }
        try {
            if constexpr (std::is_void_v<R>) {
                job();
                completer.complete(JoinResult<void>());
            } else {
                completer.complete(job());
            }
        } catch (...) {
            completer.complete(std::unexpected(detail::join_error_from(std::current_exception(), false)));
        }
    });
    return JoinHandle<R>(std::move(state));
}

namespace detail {

// The calling thread only. Marks it as one that runs `runtime` for the life of the guard.
class CurrentRuntime {
public:
    explicit CurrentRuntime(Runtime* runtime);
    ~CurrentRuntime();
    CurrentRuntime(const CurrentRuntime&) = delete;
    CurrentRuntime& operator=(const CurrentRuntime&) = delete;

private:
    Runtime* m_previous;
};

}  // namespace detail

template <typename T>
JoinResult<T> Runtime::block_on(asio::awaitable<T> task) {
    auto handle = spawn(std::move(task));
    if (manual()) {
        detail::CurrentRuntime current(this);
        while (!handle.is_finished()) {
            if (m_context.run_one() == 0) {
                break;  // stopped: shutdown cancels the task
            }
        }
    }
    return handle.join_blocking();
}

// Sets the options of the process-wide runtime (the composition root, before its first use); false when it already
// runs.
bool configure_shared(RuntimeOptions options);
// The process-wide runtime, created on first use.
Runtime& shared();
// Shuts the process-wide runtime down; the next shared() creates a new one.
void shutdown_shared();
// The runtime of the calling thread, else the shared one.
Runtime& current_or_shared();

template <typename T>
JoinHandle<T> spawn(asio::awaitable<T> task) {
    return current_or_shared().spawn(std::move(task));
}

template <typename T>
JoinHandle<T> spawn_on(asio::any_io_executor strand, asio::awaitable<T> task) {
    return current_or_shared().spawn_on(std::move(strand), std::move(task));
}

template <typename F>
JoinHandle<std::invoke_result_t<F&>> spawn_blocking(F job) {
    return current_or_shared().spawn_blocking(std::move(job));
}

}  // namespace halvet::rt
