// Sender: thread-safe. Receiver: UI thread only. A one-shot reply from background work to a foreground task.
//
//   auto [sender, receiver] = entity::reply_channel<Summary>();
//   std::thread([sender = std::move(sender)]() mutable { sender.send(summarize()); }).detach();
//   // in a entity::Task:
//   std::optional<Summary> summary = co_await std::move(receiver);   // nullopt: the sender was dropped unsent
//
// The value crosses to the UI thread through entity::post; a cancelled task simply never sees it.
#pragma once

#include "app/core/entity/ui_executor.h"
#include "app/core/entity/ui_task.h"

#include <coroutine>
#include <memory>
#include <optional>
#include <utility>

namespace halvet::entity {
namespace detail {

// Touched only on the UI thread.
template <typename T>
struct ReplyState {
    std::optional<T> value;
    bool done = false;
    std::shared_ptr<Task::State> waiter;
};

}  // namespace detail

template <typename T>
class ReplySender {
public:
    explicit ReplySender(std::shared_ptr<detail::ReplyState<T>> state) : m_state(std::move(state)) {}
    ReplySender(ReplySender&&) noexcept = default;
    ReplySender& operator=(ReplySender&& other) noexcept {
        if (this != &other) {
            close();
            m_state = std::move(other.m_state);
        }
        return *this;
    }
    ~ReplySender() { close(); }

    void send(T value) {
        if (auto state = std::exchange(m_state, nullptr)) {
            post([state, value = std::move(value)]() mutable { finish(*state, std::move(value)); });
        }
    }

private:
    static void finish(detail::ReplyState<T>& state, std::optional<T> value) {
        state.value = std::move(value);
        state.done = true;
        if (auto waiter = std::exchange(state.waiter, nullptr)) {
            Task::resume(waiter);
        }
    }

    void close() {
        if (auto state = std::exchange(m_state, nullptr)) {
            post([state] { finish(*state, std::nullopt); });
        }
    }

    std::shared_ptr<detail::ReplyState<T>> m_state;
};

template <typename T>
class ReplyReceiver {
public:
    explicit ReplyReceiver(std::shared_ptr<detail::ReplyState<T>> state) : m_state(std::move(state)) {}

    // Awaiting consumes the receiver: co_await std::move(receiver).
    class Awaiter {
    public:
        explicit Awaiter(std::shared_ptr<detail::ReplyState<T>> state) : m_state(std::move(state)) {}
        Awaiter(const Awaiter&) = delete;
        Awaiter& operator=(const Awaiter&) = delete;
        // A cancelled task must not be resumed by a late reply.
        ~Awaiter() { m_state->waiter = nullptr; }

        bool await_ready() const noexcept { return m_state->done; }
        void await_suspend(std::coroutine_handle<Task::promise_type> handle) {
            m_state->waiter = handle.promise().state;
        }
        std::optional<T> await_resume() { return std::move(m_state->value); }

    private:
        std::shared_ptr<detail::ReplyState<T>> m_state;
    };

    Awaiter operator co_await() && { return Awaiter(std::move(m_state)); }

private:
    std::shared_ptr<detail::ReplyState<T>> m_state;
};

template <typename T>
std::pair<ReplySender<T>, ReplyReceiver<T>> reply_channel() {
    auto state = std::make_shared<detail::ReplyState<T>>();
    return {ReplySender<T>(state), ReplyReceiver<T>(state)};
}

}  // namespace halvet::entity
