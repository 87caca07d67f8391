// The Beast stream behind a WebSocket connection, shared by the connect, send and receive sides (net/*.cpp only).
// Thread-safe through its strand: every operation on it runs there.
#pragma once

#include "model-sdk/net/transport.h"
#include "model-sdk/net/websocket.h"

#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace halvet::net::detail {

// Owns the Beast stream; every operation on it runs on its strand.
class WsStream final
    : public StrandIo,
      public PlainOrTls<boost::beast::websocket::stream<boost::beast::tcp_stream>,
                        boost::beast::websocket::stream<boost::beast::ssl_stream<boost::beast::tcp_stream>>> {
public:
    using PlainWs = boost::beast::websocket::stream<boost::beast::tcp_stream>;
    using TlsWs = boost::beast::websocket::stream<boost::beast::ssl_stream<boost::beast::tcp_stream>>;

    explicit WsStream(Strand strand) : StrandIo(std::move(strand)) {}

    bool finished = false;  // the receive side has seen the end

private:
    void close_socket() override { PlainOrTls::close_socket(); }
};

}  // namespace halvet::net::detail
