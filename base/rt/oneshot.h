// A single value handed from one place to another, where giving up is itself a signal.
//
//   auto [done_tx, done_rx] = rt::oneshot<Outcome>();
//   spawn_blocking([tx = std::move(done_tx)]() mutable { (void)std::move(tx).send(work()); });
//   if (auto outcome = co_await done_rx.recv()) { ... } else { /* sender dropped without a value */ }
//
// Stop signals work the same way: the receiver waits in a race with other work, and the owner fires it by
// dropping the sender.
#pragma once

#include "base/result.h"
#include "base/rt/channel.h"

#include <optional>
#include <utility>

namespace halvet::rt {

// Owned by one thread at a time; may be moved to and dropped on any thread.
template <typename T>
class OneShotSender {
public:
    explicit OneShotSender(Sender<T> sender) : m_sender(std::move(sender)) {}
    OneShotSender(OneShotSender&&) noexcept = default;
    OneShotSender& operator=(OneShotSender&&) noexcept = default;
    OneShotSender(const OneShotSender&) = delete;
    OneShotSender& operator=(const OneShotSender&) = delete;

    // Delivers the value; false when the receiver is gone or a value was already sent.
    [[nodiscard]] bool send(T value) && {
        if (!m_sender) {
            return false;
        }
        const bool sent = m_sender->send(std::move(value));
        m_sender.reset();
        return sent;
    }

    // The receiver is gone.
    bool is_closed() const { return !m_sender || m_sender->is_closed(); }

private:
    std::optional<Sender<T>> m_sender;
};

// One consumer at a time.
template <typename T>
class OneShotReceiver {
public:
    explicit OneShotReceiver(Receiver<T> receiver) : m_receiver(std::move(receiver)) {}

    // The value, or std::nullopt when the sender was dropped without sending. Cancellable.
    asio::awaitable<std::optional<T>> recv() { return m_receiver.recv(); }
    // Waits until the value is there or the sender is gone, taking nothing: race this, then try_recv().
    asio::awaitable<void> ready() { return m_receiver.ready(); }
    Expected<T, TryRecvError> try_recv() { return m_receiver.try_recv(); }
    std::optional<T> blocking_recv() { return m_receiver.blocking_recv(); }

private:
    Receiver<T> m_receiver;
};

template <typename T>
struct OneShot {
    OneShotSender<T> sender;
    OneShotReceiver<T> receiver;
};

template <typename T>
OneShot<T> oneshot() {
    auto [sender, receiver] = channel<T>();
    return OneShot<T>{OneShotSender<T>(std::move(sender)), OneShotReceiver<T>(std::move(receiver))};
}

}  // namespace halvet::rt
