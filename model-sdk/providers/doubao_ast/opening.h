// The steps both Doubao openings share: failure texts of the WebSocket connection and reading the handshake's next
// binary message, each worded for the translation or the recognition branch.
//
//   auto opened = co_await connect_and_handshake(url, connect, Branch::Recognition, first_frame, &await_first_frame);
//   if (!opened) return opened.error();              // worded for the branch
//   ... start the writer on opened->sender and the reader on opened->receiver, sharing opened->pacing
//
//   // inside a handshake reader:
//   auto message = co_await next_handshake_message(receiver, Branch::Recognition);   // binary payload or failure
//
// Used by the opening task.
#pragma once

#include "model-sdk/net/websocket.h"
#include "model-sdk/provider.h"
#include "model-sdk/providers/doubao_ast/reader.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace halvet::doubao_ast {

enum class Branch : std::uint8_t {
    Translation,  // AST v2
    Recognition,  // streaming recognition, transcription-only sessions
};

ProviderError connect_failure(const net::WsConnectError& error, Branch branch);

// The next binary message; text messages are skipped (pings and pongs never reach here). A close frame, the end of
// the connection and a read error fail the handshake.
boost::asio::awaitable<ProviderResult<std::string>> next_handshake_message(net::WsReceiver receiver, Branch branch);

// Reads the handshake until the service accepts or refuses the session.
using HandshakeReader = boost::asio::awaitable<ProviderResult<Ok>> (*)(net::WsReceiver receiver);

struct OpenConnection {
    net::WsSender sender;
    net::WsReceiver receiver;
    // Starts when the handshake succeeded, on the opening runtime's clock.
    std::shared_ptr<PacingStats> pacing;
};

// Connects (within `connect.timeout`), sends `first`, then lets `decide` read the handshake within the same limit on
// the runtime's clock. On failure the connection is dropped.
boost::asio::awaitable<ProviderResult<OpenConnection>> connect_and_handshake(std::string url,
                                                                             net::WsConnectOptions connect,
                                                                             Branch branch,
                                                                             std::vector<std::uint8_t> first,
                                                                             HandshakeReader decide);

}  // namespace halvet::doubao_ast
