// Join handles of spawned tasks (see rt/runtime.h for spawning).
//
//   rt::JoinHandle<Result<Session>> opening = rt::spawn(open_session(config));
//   auto joined = co_await opening.join();
//   if (!joined) return report(fmt::format("session task join: {}", joined.error().text()));
//   if (!*joined) return report(fmt::format("open {}: {}", provider_id, joined->error()));
//
// Dropping a handle detaches the task: it runs on and its result is discarded.
#pragma once

#include "base/result.h"
#include "base/rt/waiter.h"

#include <atomic>
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace halvet::rt {

enum class JoinErrorKind {
    Cancelled,  // aborted, or dropped by a runtime shutting down
    Failed,     // ended by an exception escaping the task
};

// Why a task has no value.
struct JoinError {
    JoinErrorKind kind = JoinErrorKind::Cancelled;
    std::string message;  // the failure's text (Failed only)

    bool is_cancelled() const { return kind == JoinErrorKind::Cancelled; }
    // "task was cancelled" or "task failed: {message}".
    std::string text() const;
};

template <typename T>
using JoinResult = Expected<T, JoinError>;

namespace detail {

// Thread-safe. The part of a task's state that does not depend on its result type.
class TaskCore : public std::enable_shared_from_this<TaskCore> {
public:
    virtual ~TaskCore() = default;

    bool is_finished() const;
    void wait_finished() const;
    void park_joiner(Waiter<ErrorCode> waiter, asio::cancellation_slot slot);

    // Asks the task to stop. An async task is cancelled at its current or next await; a blocking job that has not
    // started yet never starts.
    void abort();
    bool abort_requested() const { return m_abort_requested.load(); }

    // Async tasks only: the executor the task runs on, and the signal its cancellation slot listens to.
    void bind_async(asio::any_io_executor executor) { m_executor = std::move(executor); }
    asio::cancellation_slot cancellation_slot() { return m_cancel.slot(); }

protected:
    // Stores the result (under the state's lock, through `store`) and wakes every kind of joiner.
    void finish(const std::function<void()>& store);
    mutable std::mutex m_mutex;

private:
    void cancel_joiner();

    mutable std::condition_variable m_finished_cv;
    bool m_finished = false;
    std::optional<Waiter<ErrorCode>> m_joiner;
    std::atomic<bool> m_abort_requested{false};
    std::optional<asio::any_io_executor> m_executor;
    asio::cancellation_signal m_cancel;
};

// Thread-safe.
template <typename T>
class TaskState final : public TaskCore {
public:
    void set_result(JoinResult<T> result) {
        finish([&] { m_result.emplace(std::move(result)); });
    }
    // Once, after is_finished().
    JoinResult<T> take_result() {
        std::lock_guard lock(m_mutex);
        if (!m_result) {
            return std::unexpected(JoinError{JoinErrorKind::Failed, "join: result already taken"});
        }
        auto result = std::move(*m_result);
        m_result.reset();
        return result;
    }

private:
    std::optional<JoinResult<T>> m_result;
};

// Owned by the task's completion handler. Reports Cancelled unless completed: a task whose completion is destroyed
// unrun (its runtime shut down) still reports.
template <typename T>
class TaskCompleter {
public:
    explicit TaskCompleter(std::shared_ptr<TaskState<T>> state) : m_state(std::move(state)) {}
    TaskCompleter(TaskCompleter&&) noexcept = default;
    TaskCompleter& operator=(TaskCompleter&&) noexcept = default;
    ~TaskCompleter() {
        if (m_state) {
            m_state->set_result(std::unexpected(JoinError{JoinErrorKind::Cancelled, {}}));
        }
    }

    void complete(JoinResult<T> result) {
        if (auto state = std::exchange(m_state, nullptr)) {
            state->set_result(std::move(result));
        }
    }

private:
    std::shared_ptr<TaskState<T>> m_state;
};

}  // namespace detail

// Owner thread only (the handle moves between threads but is used by one at a time); abort() from any thread.
template <typename T>
class JoinHandle {
public:
    explicit JoinHandle(std::shared_ptr<detail::TaskState<T>> state) : m_state(std::move(state)) {}

    // Waits for the task: its value, or why there is none. Call once. Cancellable (the task keeps running).
    asio::awaitable<JoinResult<T>> join() {
        auto state = m_state;
        auto parked = detail::park<ErrorCode>([state](detail::Waiter<ErrorCode> waiter, asio::cancellation_slot slot) {
            state->park_joiner(std::move(waiter), slot);
        });
        co_await std::move(parked);
        co_return state->take_result();
    }

    // For a thread that does not run the task's runtime: blocks until the task ends. Call once.
    JoinResult<T> join_blocking() {
        m_state->wait_finished();
        return m_state->take_result();
    }

    void abort() const { m_state->abort(); }
    bool is_finished() const { return m_state->is_finished(); }

private:
    std::shared_ptr<detail::TaskState<T>> m_state;
};

}  // namespace halvet::rt
