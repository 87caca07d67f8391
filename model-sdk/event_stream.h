// The stream a session hands out: the receiving end of the session's unbounded event queue.
//
//   auto [events_tx, events_rx] = rt::channel<TranslateEvent>();
//   EventStream stream(std::move(events_rx));                 // the session keeps it until events() is called
//   while (auto event = co_await stream.next()) { ... }       // std::nullopt once every sender is gone and drained
//
// One consumer task at a time.
#pragma once

#include "base/rt/channel.h"
#include "types/translate_event.h"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <optional>

namespace halvet {

using EventSender = rt::Sender<TranslateEvent>;

class EventStream {
public:
    explicit EventStream(rt::Receiver<TranslateEvent> receiver) : m_receiver(std::move(receiver)) {}

    // The next event; std::nullopt at the end of the stream. Cancellable without losing an event.
    boost::asio::awaitable<std::optional<TranslateEvent>> next() { return m_receiver.recv(); }
    // Without waiting: the queued event, or Empty (none yet) or Disconnected (the stream has ended).
    std::expected<TranslateEvent, rt::TryRecvError> poll_next() { return m_receiver.try_recv(); }

private:
    rt::Receiver<TranslateEvent> m_receiver;
};

}  // namespace halvet
