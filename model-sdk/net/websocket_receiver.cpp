/*
 * Reads one WebSocket message per receive() call and reports data, a close frame, the end of the
 * connection or a failure as a WsIncoming value. The read runs on the stream's strand and picks
 * the plain or the TLS stream there. The finished flag is set by whatever ends the reading, so
 * later calls return a default WsIncoming at once without touching the socket.
 */
#include "base/result.h"
#include "model-sdk/net/transport.h"
#include "model-sdk/net/websocket.h"
#include "model-sdk/net/websocket_stream.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace halvet::net {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using ErrorCode = boost::system::error_code;
using detail::is_end_of_stream;

namespace {

template <typename Ws>
asio::awaitable<WsIncoming> read_message(detail::WsStream& s, Ws& ws) {
    WsIncoming in;
    if (s.finished) {
        co_return in;
    }
    beast::flat_buffer buffer;
    ErrorCode ec;
    co_await ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
    // Tested before the general error branch because Beast reports a received close as an error
    // code too; a peer that gave no status yields code 0.
    if (ec == websocket::error::closed) {
        s.finished = true;
        in.kind = WsIncoming::Kind::Closed;
        in.close.code = static_cast<std::uint16_t>(ws.reason().code);
        in.close.reason = std::string(ws.reason().reason.c_str());
        co_return in;
    }
    if (ec) {
        s.finished = true;
        if (is_end_of_stream(ec)) {
            co_return in;
        }
        in.kind = WsIncoming::Kind::Error;
        in.data = ec.message();
        co_return in;
    }
    in.kind = ws.got_binary() ? WsIncoming::Kind::Binary : WsIncoming::Kind::Text;
    in.data = beast::buffers_to_string(buffer.data());
    co_return in;
}

asio::awaitable<WsIncoming> read_on_strand(std::shared_ptr<detail::WsStream> s) {
    if (auto* plain = s->plain()) {
        co_return co_await read_message(*s, *plain);
    }
    co_return co_await read_message(*s, *s->tls());
}

}  // namespace

asio::awaitable<WsIncoming> WsReceiver::receive() {
    return m_stream->run(read_on_strand(m_stream));
}

}  // namespace halvet::net
