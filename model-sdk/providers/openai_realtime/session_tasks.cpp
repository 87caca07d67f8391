#include "model-sdk/providers/openai_realtime/session_tasks.h"

#include "base/rt/rt.h"
#include "base/rt/time.h"
#include "model-sdk/log.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <optional>
#include <variant>

// GCC 12 at -O2 reports asio's coroutine frame deallocation here as a mismatched new/delete (a known false
// positive: the frame's operator new and delete are a matching pair in asio's awaitable_frame_base).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace halvet::openai_realtime {

namespace asio = boost::asio;

asio::awaitable<void> run_writer(net::WsSender sender, rt::Receiver<WriterCmd> commands, WriterParams params,
                                 LogSink* log) {
    for (;;) {
        auto command = co_await commands.recv();
        if (!command || command->kind == WriterCmd::Kind::Finish) {
            break;
        }
        const std::string event = audio_append_event(params.append_type, command->frame.data.span());
        auto sent = co_await sender.send_text(event);
        if (!sent) {
            provider_log(log, LogLevel::Warn, "openai writer send failed: {}", sent.error());
            co_return;
        }
    }
    // Named awaitables and arguments: GCC 12 mishandles non-trivial temporaries inside co_await expressions.
    if (params.send_session_close) {
        const std::string close_event = session_close_event();
        auto sending = sender.send_text(close_event);
        // The session ends either way; the close frame follows.
        (void)co_await std::move(sending);
    }
    auto closing = sender.close(net::WsCloseFrame{});
    // The session ends either way.
    (void)co_await std::move(closing);
}

namespace {

// Reads the connection into a queue: a receive must never be cancelled (that closes the connection), while the
// reader races the queue against its timers.
asio::awaitable<void> pump(net::WsReceiver receiver, rt::Sender<net::WsIncoming> incoming) {
    for (;;) {
        net::WsIncoming in = co_await receiver.receive();
        const bool last = in.kind != net::WsIncoming::Kind::Text && in.kind != net::WsIncoming::Kind::Binary;
        if (!incoming.send(std::move(in)) || last) {
            co_return;
        }
    }
}

asio::awaitable<void> boundary_ready(rt::Receiver<Ok>& boundary, bool open, rt::Clock& clock) {
    if (!open) {
        co_await rt::sleep_until(clock, TimePoint::max());
    }
    co_await boundary.ready();
}

// What woke the reader's loop, in the order of the race's alternatives.
enum class Wake : std::size_t { Message = 0, Timer = 1, Boundary = 2 };

// The main loop both readers share: the first ready of connection message, timer (the silence deadline or the
// watchdog tick, whichever comes first) and boundary request. One timer for both keeps the race, run for every
// message, to three branches.
template <typename Reader>
asio::awaitable<void> drive(Reader& reader, rt::Receiver<net::WsIncoming> incoming, rt::Receiver<Ok> boundary,
                            rt::Clock& clock) {
    using namespace asio::experimental::awaitable_operators;
    rt::Interval watchdog(clock, kWatchdogPeriod);
    bool boundary_open = true;
    for (;;) {
        const std::optional<TimePoint> deadline = reader.next_deadline();
        const TimePoint wake_at = deadline ? std::min(*deadline, watchdog.next()) : watchdog.next();
        // Queues are raced with ready() and read afterwards, so a message that arrives as a timer wins stays queued.
        // The watchdog is raced by its instant, so a lost race uses no tick up.
        auto race =
            incoming.ready() || rt::sleep_until(clock, wake_at) || boundary_ready(boundary, boundary_open, clock);
        auto next = co_await std::move(race);
        static_assert(std::variant_size_v<decltype(next)> == 3, "one Wake per raced source");
        const TimePoint now = clock.now();
        const std::uint64_t unix_ms = unix_now_ms();
        switch (static_cast<Wake>(next.index())) {
            case Wake::Message: {
                auto in = incoming.try_recv();
                if (!in) {
                    if (in.error() == rt::TryRecvError::Empty) {
                        break;
                    }
                    reader.on_end(unix_ms);
                    co_return;
                }
                switch (in->kind) {
                    case net::WsIncoming::Kind::Text:
                        reader.on_text(in->data, now, unix_ms);
                        break;
                    case net::WsIncoming::Kind::Binary:
                        break;
                    case net::WsIncoming::Kind::Closed:
                    case net::WsIncoming::Kind::Ended:
                        reader.on_end(unix_ms);
                        co_return;
                    case net::WsIncoming::Kind::Error:
                        reader.on_receive_error(in->data, unix_ms);
                        co_return;
                }
                break;
            }
            case Wake::Timer:
                // The silence deadline first; a watchdog tick due at the same time wakes the next turn at once.
                if (deadline && *deadline <= now) {
                    reader.on_timers(now, unix_ms);
                } else if (watchdog.due()) {
                    auto ticking = watchdog.tick();
                    // A failed ping shows as the silence the watchdog measures next.
                    (void)co_await std::move(ticking);
                    reader.on_watchdog(now);
                }
                break;
            case Wake::Boundary: {
                auto request = boundary.try_recv();
                if (request) {
                    reader.on_boundary(now, unix_ms);
                } else if (request.error() == rt::TryRecvError::Disconnected) {
                    boundary_open = false;
                }
                break;
            }
        }
    }
}

template <typename Reader>
asio::awaitable<void> run_reader(net::WsReceiver receiver, rt::Receiver<Ok> boundary, EventSender events,
                                 typename Reader::Config config, LogSink* log, TraceSink trace) {
    rt::Clock& clock = rt::clock_of(co_await asio::this_coro::executor);
    auto [incoming_tx, incoming_rx] = rt::channel<net::WsIncoming>();
    rt::spawn(pump(std::move(receiver), std::move(incoming_tx)));
    // A receiver that is gone no longer wants it.
    const EventSink sink = [&events](TranslateEvent event) { (void)events.send(std::move(event)); };
    Reader reader(config, clock.now(), sink, log, std::move(trace));
    auto driving = drive(reader, std::move(incoming_rx), std::move(boundary), clock);
    co_await std::move(driving);
}

}  // namespace

asio::awaitable<void> run_translation_reader(net::WsReceiver receiver, rt::Receiver<Ok> boundary, EventSender events,
                                             TranslationReader::Config config, LogSink* log, TraceSink trace) {
    return run_reader<TranslationReader>(std::move(receiver), std::move(boundary), std::move(events), config, log,
                                         std::move(trace));
}

asio::awaitable<void> run_transcription_reader(net::WsReceiver receiver, rt::Receiver<Ok> boundary, EventSender events,
                                               TranscriptionReader::Config config, LogSink* log, TraceSink trace) {
    return run_reader<TranscriptionReader>(std::move(receiver), std::move(boundary), std::move(events), config, log,
                                           std::move(trace));
}

}  // namespace halvet::openai_realtime
