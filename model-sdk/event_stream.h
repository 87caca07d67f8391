// The stream a session hands out: the receiving end of the session's unbounded event queue.
//
//   auto [events_tx, events_rx] = rt::channel<TranslateEvent>();
//   EventStream stream(std::move(events_rx));                 // the session keeps it until events() is called
//   while (auto event = co_await stream.next()) { ... }       // std::nullopt once every sender is gone and drained
//   auto raced = co_await (stream.ready() || ticks.tick());  // racing other waits: then poll_next()
//
// One consumer task at a time.
#pragma once

#include "base/result.h"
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

    // The next event; std::nullopt at the end of the stream. Not for a race with `||`: an event handed to a next()
    // that then loses the race is dropped. Race ready() instead.
    boost::asio::awaitable<std::optional<TranslateEvent>> next() { return m_receiver.recv(); }
    // Waits until an event is queued or the stream has ended, taking nothing, so losing a race costs no event.
    boost::asio::awaitable<void> ready() { return m_receiver.ready(); }
    // Without waiting: the queued event, or Empty (none yet) or Disconnected (the stream has ended).
    Expected<TranslateEvent, rt::TryRecvError> poll_next() { return m_receiver.try_recv(); }

private:
    rt::Receiver<TranslateEvent> m_receiver;
};

}  // namespace halvet
