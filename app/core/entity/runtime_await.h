// UI thread only. Lets a entity::Task wait for the async runtime: the next value of an rt::Receiver, or the end of an
// rt::JoinHandle's task.
//
//   entity::Task bridge(entity::Weak<Entity> weak, rt::Receiver<Event> events) {
//       while (auto event = co_await entity::recv(events)) { ... }   // nullopt: every sender is gone
//   }
//   rt::JoinResult<Session> opened = co_await entity::join(std::move(opening), runtime);
//
// A receive arms the receiver's ready hook, so the sender that queues the value (or drops the last sender) posts the
// wake-up straight to the UI thread: no runtime task runs per value. Cancelling the entity::Task (dropping its handle)
// takes the hook back; a wake-up already posted finds the task gone and does nothing. A join waits in a small task on
// `runtime`, which hands the outcome over through entity::post.
#pragma once

#include "app/core/entity/ui_executor.h"
#include "app/core/entity/ui_task.h"
#include "base/rt/channel.h"
#include "base/rt/runtime.h"
#include "base/rt/task.h"

#include <coroutine>
#include <memory>
#include <optional>
#include <utility>

namespace halvet::entity {
namespace detail {

inline void resume_on_ui(std::shared_ptr<Task::State> waiter) {
    post([waiter = std::move(waiter)] { Task::resume(waiter); });
}

// Written and read on the UI thread only.
template <typename T>
struct JoinParking {
    std::optional<rt::JoinResult<T>> result;
};

template <typename T>
rt::asio::awaitable<void> wake_when_joined(rt::JoinHandle<T> handle, std::shared_ptr<JoinParking<T>> parking,
                                           std::shared_ptr<Task::State> waiter) {
    auto joined = co_await handle.join();
    post([parking = std::move(parking), waiter = std::move(waiter), joined = std::move(joined)]() mutable {
        parking->result.emplace(std::move(joined));
        Task::resume(waiter);
    });
}

}  // namespace detail

template <typename T>
class RecvAwaiter {
public:
    explicit RecvAwaiter(rt::Receiver<T>& receiver) : m_receiver(receiver) {}
    RecvAwaiter(const RecvAwaiter&) = delete;
    RecvAwaiter& operator=(const RecvAwaiter&) = delete;
    ~RecvAwaiter() {
        if (m_armed) {
            // Whether the hook had fired no longer matters once the wait is over.
            (void)m_receiver.disarm_ready_hook();
        }
    }

    bool await_ready() {
        m_over = take();
        return m_over;
    }

    // Not suspended when the value (or the end) arrived between await_ready and the arming.
    bool await_suspend(std::coroutine_handle<Task::promise_type> handle) {
        m_armed = m_receiver.arm_ready_hook(
            [waiter = handle.promise().state]() mutable { detail::resume_on_ui(std::move(waiter)); });
        return m_armed;
    }

    std::optional<T> await_resume() {
        m_armed = false;
        if (!m_over) {
            take();
        }
        return std::move(m_value);
    }

private:
    // True when the wait is over: a value was taken, or the stream has ended.
    bool take() {
        auto got = m_receiver.try_recv();
        if (got) {
            m_value.emplace(std::move(*got));
            return true;
        }
        return got.error() == rt::TryRecvError::Disconnected;
    }

    rt::Receiver<T>& m_receiver;
    bool m_armed = false;
    bool m_over = false;
    std::optional<T> m_value;
};

template <typename T>
class JoinAwaiter {
public:
    JoinAwaiter(rt::JoinHandle<T> handle, rt::Runtime& runtime)
        : m_handle(std::move(handle)), m_runtime(runtime), m_parking(std::make_shared<detail::JoinParking<T>>()) {}
    JoinAwaiter(const JoinAwaiter&) = delete;
    JoinAwaiter& operator=(const JoinAwaiter&) = delete;
    ~JoinAwaiter() {
        if (m_watch) {
            m_watch->abort();
        }
    }

    bool await_ready() {
        if (m_handle && m_handle->is_finished()) {
            m_parking->result.emplace(m_handle->join_blocking());
            m_handle.reset();
            return true;
        }
        return false;
    }

    void await_suspend(std::coroutine_handle<Task::promise_type> handle) {
        auto watch = detail::wake_when_joined<T>(std::move(*m_handle), m_parking, handle.promise().state);
        m_handle.reset();
        m_watch.emplace(m_runtime.spawn(std::move(watch)));
    }

    rt::JoinResult<T> await_resume() {
        m_watch.reset();
        return std::move(*m_parking->result);
    }

private:
    std::optional<rt::JoinHandle<T>> m_handle;
    rt::Runtime& m_runtime;
    std::shared_ptr<detail::JoinParking<T>> m_parking;
    std::optional<rt::JoinHandle<void>> m_watch;
};

// The next value of `receiver` (std::nullopt once every sender is gone and the queue is drained). The receiver must
// live until the wait ends (a local or parameter of the awaiting task).
template <typename T>
RecvAwaiter<T> recv(rt::Receiver<T>& receiver) {
    return RecvAwaiter<T>(receiver);
}

// The outcome of the task behind `handle`; the task itself is not cancelled when the wait is.
template <typename T>
JoinAwaiter<T> join(rt::JoinHandle<T> handle, rt::Runtime& runtime) {
    return JoinAwaiter<T>(std::move(handle), runtime);
}

}  // namespace halvet::entity
