// Unbounded multi-producer, single-consumer queue between threads and tasks.
//
//   auto [tx, rx] = rt::channel<PcmFrame>();
//   // any thread but a real-time audio callback: send() takes a short lock and may allocate (callbacks copy into a
//   // preallocated ring that a capture thread drains and sends from); it never waits for the receiver.
//   if (!tx.send(frame)) { /* the receiver is gone */ }
//   // one task:
//   while (auto frame = co_await rx.recv()) { ... }   // std::nullopt: every sender is gone and the queue is drained
//
// Senders are copyable handles; the stream ends when the last one is destroyed and the queued values are taken.
// Destroying the receiver drops what is queued, and every later send() returns false.
//
// A consumer outside the runtime (the UI thread) waits with a ready hook instead of a task, so a value costs the
// runtime no wake-up:
//   if (!rx.arm_ready_hook([consumer] { wake_on_its_thread(consumer); })) { /* ready already: try_recv() */ }
#pragma once

#include "base/result.h"
#include "base/rt/waiter.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace halvet::rt {

enum class TryRecvError {
    Empty,         // nothing queued now; senders remain
    Disconnected,  // nothing queued and no sender remains (or, for a one-shot, the value was already taken)
};

namespace detail {

// Thread-safe. The lock is held only to move a value in or out, never across an await or a completion.
template <typename T>
class ChannelState {
public:
    using RecvWaiter = Waiter<ErrorCode, std::optional<T>>;
    using ReadyWaiter = Waiter<ErrorCode>;
    using ReadyHook = std::move_only_function<void()>;

    bool send(T&& value) {
        auto keep_all = [](std::deque<T>&) { return std::size_t{0}; };
        return send_trimmed(std::move(value), keep_all).has_value();
    }

    // As send(); when the value is queued, `trim` then runs on the queue under the lock and returns what it removed.
    template <typename Trim>
    std::optional<std::size_t> send_trimmed(T&& value, Trim& trim) {
        std::unique_lock lock(m_mutex);
        if (!m_receiver_alive) {
            return std::nullopt;
        }
        if (m_waiter) {
            auto waiter = std::move(*m_waiter);
            m_waiter.reset();
            lock.unlock();
            std::move(waiter).complete(ErrorCode(), std::optional<T>(std::move(value)));
            return 0;
        }
        m_queue.push_back(std::move(value));
        const std::size_t removed = trim(m_queue);
        const bool wake = m_blocking_waiters > 0;
        auto ready = std::exchange(m_ready_waiter, std::nullopt);
        ReadyHook hook = std::exchange(m_ready_hook, nullptr);
        lock.unlock();
        if (ready) {
            std::move(*ready).complete(ErrorCode());
        }
        if (hook) {
            hook();
        }
        if (wake) {
            m_ready.notify_one();
        }
        return removed;
    }

    bool receiver_alive() const {
        std::lock_guard lock(m_mutex);
        return m_receiver_alive;
    }

    void add_sender() {
        std::lock_guard lock(m_mutex);
        ++m_senders;
    }

    void drop_sender() {
        std::unique_lock lock(m_mutex);
        if (--m_senders > 0) {
            return;
        }
        // The queue is empty whenever a receive is parked.
        auto waiter = std::exchange(m_waiter, std::nullopt);
        auto ready = std::exchange(m_ready_waiter, std::nullopt);
        ReadyHook hook = std::exchange(m_ready_hook, nullptr);
        const bool wake = m_blocking_waiters > 0;
        lock.unlock();
        if (waiter) {
            std::move(*waiter).complete(ErrorCode(), std::nullopt);
        }
        if (ready) {
            std::move(*ready).complete(ErrorCode());
        }
        if (hook) {
            hook();
        }
        if (wake) {
            m_ready.notify_all();
        }
    }

    void drop_receiver() {
        // Declared before the lock: whatever they hold is destroyed after it is released.
        std::deque<T> dropped;
        ReadyHook unrun;
        std::unique_lock lock(m_mutex);
        m_receiver_alive = false;
        dropped.swap(m_queue);
        unrun = std::exchange(m_ready_hook, nullptr);
        auto waiter = std::exchange(m_waiter, std::nullopt);
        auto ready = std::exchange(m_ready_waiter, std::nullopt);
        lock.unlock();
        if (waiter) {
            std::move(*waiter).complete(asio::error::operation_aborted, std::nullopt);
        }
        if (ready) {
            std::move(*ready).complete(asio::error::operation_aborted);
        }
    }

    Expected<T, TryRecvError> try_recv() {
        std::lock_guard lock(m_mutex);
        if (!m_queue.empty()) {
            T value = std::move(m_queue.front());
            m_queue.pop_front();
            return value;
        }
        return std::unexpected(m_senders == 0 ? TryRecvError::Disconnected : TryRecvError::Empty);
    }

    void park_recv(RecvWaiter waiter, asio::cancellation_slot slot) {
        std::unique_lock lock(m_mutex);
        if (!m_queue.empty()) {
            std::optional<T> value(std::move(m_queue.front()));
            m_queue.pop_front();
            lock.unlock();
            std::move(waiter).complete(ErrorCode(), std::move(value));
            return;
        }
        if (m_senders == 0) {
            lock.unlock();
            std::move(waiter).complete(ErrorCode(), std::nullopt);
            return;
        }
        m_waiter.emplace(std::move(waiter));
        if (slot.is_connected()) {
            // The state outlives the parked receive: the receiver that parked it holds a reference.
            slot.assign([this](asio::cancellation_type_t) { cancel_recv(); });
        }
    }

    void park_ready(ReadyWaiter waiter, asio::cancellation_slot slot) {
        std::unique_lock lock(m_mutex);
        if (!m_queue.empty() || m_senders == 0) {
            lock.unlock();
            std::move(waiter).complete(ErrorCode());
            return;
        }
        m_ready_waiter.emplace(std::move(waiter));
        if (slot.is_connected()) {
            slot.assign([this](asio::cancellation_type_t) { cancel_ready(); });
        }
    }

    bool arm_ready_hook(ReadyHook hook) {
        ReadyHook replaced;
        std::lock_guard lock(m_mutex);
        if (!m_queue.empty() || m_senders == 0) {
            return false;
        }
        replaced = std::exchange(m_ready_hook, std::move(hook));
        return true;
    }

    bool disarm_ready_hook() {
        ReadyHook unrun;
        std::lock_guard lock(m_mutex);
        unrun = std::exchange(m_ready_hook, nullptr);
        return static_cast<bool>(unrun);
    }

    std::optional<T> blocking_recv() {
        std::unique_lock lock(m_mutex);
        ++m_blocking_waiters;
        m_ready.wait(lock, [&] { return !m_queue.empty() || m_senders == 0; });
        --m_blocking_waiters;
        if (m_queue.empty()) {
            return std::nullopt;
        }
        std::optional<T> value(std::move(m_queue.front()));
        m_queue.pop_front();
        return value;
    }

    std::size_t queued() const {
        std::lock_guard lock(m_mutex);
        return m_queue.size();
    }

private:
    void cancel_recv() {
        std::unique_lock lock(m_mutex);
        auto waiter = std::exchange(m_waiter, std::nullopt);
        lock.unlock();
        if (waiter) {
            std::move(*waiter).complete(asio::error::operation_aborted, std::nullopt);
        }
    }

    void cancel_ready() {
        std::unique_lock lock(m_mutex);
        auto ready = std::exchange(m_ready_waiter, std::nullopt);
        lock.unlock();
        if (ready) {
            std::move(*ready).complete(asio::error::operation_aborted);
        }
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<T> m_queue;
    std::optional<RecvWaiter> m_waiter;
    std::optional<ReadyWaiter> m_ready_waiter;
    ReadyHook m_ready_hook;
    std::size_t m_senders = 1;
    std::size_t m_blocking_waiters = 0;
    bool m_receiver_alive = true;
};

}  // namespace detail

// Thread-safe: copies may be used and destroyed on any thread.
template <typename T>
class Sender {
public:
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : m_state(std::move(state)) {}
    Sender(const Sender& other) : m_state(other.m_state) {
        if (m_state) {
            m_state->add_sender();
        }
    }
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(const Sender& other) {
        if (this != &other) {
            Sender copy(other);
            *this = std::move(copy);
        }
        return *this;
    }
    Sender& operator=(Sender&& other) noexcept {
        if (this != &other) {
            release();
            m_state = std::move(other.m_state);
        }
        return *this;
    }
    ~Sender() { release(); }

    // Queues `value` for the receiver; false when the receiver is gone (the value is dropped). Never waits.
    [[nodiscard]] bool send(T value) const { return m_state && m_state->send(std::move(value)); }
    // As send(), for a queue kept within a bound by the sender: after queuing, `trim(std::deque<T>&)` may remove
    // values (the oldest first, as the bound requires) and returns how many it removed. A value handed straight to
    // a waiting receiver is never trimmed. No value when the receiver is gone.
    template <typename Trim>
    [[nodiscard]] std::optional<std::size_t> send_trimmed(T value, Trim&& trim) const {
        if (!m_state) {
            return std::nullopt;
        }
        return m_state->send_trimmed(std::move(value), trim);
    }
    // The receiver is gone: sends would fail.
    bool is_closed() const { return !m_state || !m_state->receiver_alive(); }

private:
    void release() {
        if (m_state) {
            m_state->drop_sender();
            m_state.reset();
        }
    }

    std::shared_ptr<detail::ChannelState<T>> m_state;
};

// One consumer at a time: recv(), try_recv(), blocking_recv() and the ready hook's arming are not used concurrently.
template <typename T>
class Receiver {
public:
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : m_state(std::move(state)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            release();
            m_state = std::move(other.m_state);
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { release(); }

    // The next value; std::nullopt once every sender is gone and the queue is drained. A receive cancelled while
    // parked takes nothing, but one that a sender has already completed keeps its value: racing recv() against a
    // timer with `||` drops the value when both complete in the same turn. Race ready() instead.
    asio::awaitable<std::optional<T>> recv() {
        if (auto ready = m_state->try_recv()) {
            co_return std::optional<T>(std::move(*ready));
        }
        // See rt.h: no lambda temporary inside an await expression.
        auto state = m_state;
        auto parked = detail::park<ErrorCode, std::optional<T>>(
            [state](typename detail::ChannelState<T>::RecvWaiter waiter, asio::cancellation_slot slot) {
                state->park_recv(std::move(waiter), slot);
            });
        std::optional<T> value = co_await std::move(parked);
        co_return value;
    }

    // Waits until a value is queued or the stream has ended, taking nothing, so losing a race costs no value.
    //   auto raced = co_await (rx.ready() || ticks.tick());   then   rx.try_recv()
    asio::awaitable<void> ready() {
        auto state = m_state;
        auto parked = detail::park<ErrorCode>(
            [state](typename detail::ChannelState<T>::ReadyWaiter waiter, asio::cancellation_slot slot) {
                state->park_ready(std::move(waiter), slot);
            });
        co_await std::move(parked);
    }

    // For a consumer that is not a task: `hook` runs once, when a value is queued or the stream ends, on the thread
    // of that send or of the last sender's drop, outside the channel's lock. It only hands the wake-up on; the
    // consumer then calls try_recv(). False, keeping nothing, when the wait is over already (try_recv() has a value
    // or reports the end): call this after a try_recv() that found the queue empty, and no wake-up is lost. One hook
    // at a time (arming again replaces it); destroying the receiver drops an armed hook unrun.
    [[nodiscard]] bool arm_ready_hook(std::move_only_function<void()> hook) {
        return m_state->arm_ready_hook(std::move(hook));
    }
    // Takes an armed hook back unrun. False when there was none: it has run, or is running on a sender's thread.
    bool disarm_ready_hook() { return m_state->disarm_ready_hook(); }

    Expected<T, TryRecvError> try_recv() { return m_state->try_recv(); }

    // For a plain thread: waits for the next value; std::nullopt at the end of the stream.
    std::optional<T> blocking_recv() { return m_state->blocking_recv(); }

    std::size_t queued() const { return m_state->queued(); }

private:
    void release() {
        if (m_state) {
            m_state->drop_receiver();
            m_state.reset();
        }
    }

    std::shared_ptr<detail::ChannelState<T>> m_state;
};

template <typename T>
struct Channel {
    Sender<T> sender;
    Receiver<T> receiver;
};

template <typename T>
Channel<T> channel() {
    auto state = std::make_shared<detail::ChannelState<T>>();
    return Channel<T>{Sender<T>(state), Receiver<T>(state)};
}

}  // namespace halvet::rt
