// The tasks of an open Doubao session, for both services (AST v2 translation and streaming recognition): the reader
// loop their reader tasks share, and the start of the writer and reader behind a QueuedSession.
//
//   ReaderState state(config, opened.pacing, log);
//   return start_session(std::move(opened), ast_packet_wire(ids), std::move(state), &decode_response,
//                        "doubao response decode failed", log);    // spawns the writer, then the reader
//
// Called by the opening task; each reader loop is one task.
#pragma once

#include "base/rt/rt.h"
#include "model-sdk/log.h"
#include "model-sdk/net/websocket.h"
#include "model-sdk/provider.h"
#include "model-sdk/providers/doubao_ast/opening.h"
#include "model-sdk/providers/doubao_ast/writer.h"
#include "model-sdk/queued_session.h"
#include "model-sdk/segment.h"

#include <boost/asio/awaitable.hpp>
#include <fmt/format.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace halvet::doubao_ast {

// Reads until `state` ends the session or the connection ends: a close frame or the end of the stream closes the
// state without a reason, a read error with "ws error: {}". Undecodable binary messages are logged as
// "{decode_failed}: {}" and skipped; text messages are ignored.
template <typename State, typename Decoded>
boost::asio::awaitable<void> run_reader_loop(net::WsReceiver receiver, EventSender events, State state,
                                             Result<Decoded> (*decode)(std::span<const std::uint8_t>),
                                             std::string_view decode_failed, LogSink* log) {
    // A receiver that is gone no longer wants it.
    const EventSink sink = [&events](TranslateEvent event) { (void)events.send(std::move(event)); };
    for (;;) {
        auto in = co_await receiver.receive();
        switch (in.kind) {
            case net::WsIncoming::Kind::Text:
                continue;
            case net::WsIncoming::Kind::Closed:
            case net::WsIncoming::Kind::Ended:
                state.on_close(std::nullopt, sink, unix_now_ms());
                co_return;
            case net::WsIncoming::Kind::Error:
                state.on_close(fmt::format("ws error: {}", in.data), sink, unix_now_ms());
                co_return;
            case net::WsIncoming::Kind::Binary:
                break;
        }
        auto decoded = decode(std::span(reinterpret_cast<const std::uint8_t*>(in.data.data()), in.data.size()));
        if (!decoded) {
            provider_log(log, LogLevel::Warn, "{}: {}", decode_failed, decoded.error());
            continue;
        }
        if (state.process(*decoded, sink, unix_now_ms()) == State::Step::End) {
            co_return;
        }
    }
}

// Spawns the writer and then the reader task on the calling runtime and returns the session that feeds them.
template <typename State, typename Decoded>
std::unique_ptr<TranslateSession> start_session(OpenConnection connection, PacketWire wire, State state,
                                                Result<Decoded> (*decode)(std::span<const std::uint8_t>),
                                                std::string_view decode_failed, LogSink* log) {
    auto [events_tx, events_rx] = rt::channel<TranslateEvent>();
    auto [commands_tx, commands_rx] = rt::channel<WriterCmd>();
    rt::spawn(run_packet_writer(std::make_unique<WsSendHalf>(std::move(connection.sender)), std::move(wire),
                                std::move(commands_rx), std::move(connection.pacing), log));
    rt::spawn(run_reader_loop(std::move(connection.receiver), std::move(events_tx), std::move(state), decode,
                              decode_failed, log));
    return std::make_unique<QueuedSession>(std::move(commands_tx), std::move(events_rx), log);
}

}  // namespace halvet::doubao_ast
