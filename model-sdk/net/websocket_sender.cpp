/*
 * Sends messages and the close frame over the stream that the receive side shares. Each sending
 * call puts its input into a coroutine that StrandIo::run takes to the strand; there the plain or
 * TLS stream is picked and one template serves both. Beast errors come back as error text in the
 * Result.
 */
#include "base/result.h"
#include "model-sdk/net/transport.h"
#include "model-sdk/net/websocket.h"
#include "model-sdk/net/websocket_stream.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace halvet::net {

namespace websocket = boost::beast::websocket;
using ErrorCode = boost::system::error_code;

namespace {

// The payload is taken by value so that the coroutine frame owns the bytes asio::buffer points to
// until the write completes.
template <typename Ws>
asio::awaitable<Result<Ok>> write_message(Ws& ws, std::string payload, bool binary) {
    ErrorCode ec;
    // This is a setting of the stream, not of one write, so it is set anew for each message, with
    // no suspension point before the write starts.
    ws.binary(binary);
    // Cancelling the caller closes the connection (StrandIo::run); the write itself takes no cancellation.
    co_await ws.async_write(
        asio::buffer(payload),
        asio::bind_cancellation_slot(asio::cancellation_slot(), asio::redirect_error(asio::use_awaitable, ec)));
    if (ec) {
        co_return err(ec.message());
    }
    co_return Ok{};
}

template <typename Ws>
asio::awaitable<Result<Ok>> close_stream(Ws& ws, WsCloseFrame frame) {
    ErrorCode ec;
    websocket::close_reason reason;
    // Code 0 leaves the reason empty: the close frame then carries no status, and frame.reason is
    // ignored.
    if (frame.code != 0) {
        reason.code = frame.code;
        reason.reason = frame.reason;
    }
    co_await ws.async_close(
        reason, asio::bind_cancellation_slot(asio::cancellation_slot(), asio::redirect_error(asio::use_awaitable, ec)));
    if (ec) {
        co_return err(ec.message());
    }
    co_return Ok{};
}

asio::awaitable<Result<Ok>> write_on_strand(std::shared_ptr<detail::WsStream> s, std::string payload, bool binary) {
    if (auto* plain = s->plain()) {
        auto op = write_message(*plain, std::move(payload), binary);
        co_return co_await std::move(op);
    }
    auto op = write_message(*s->tls(), std::move(payload), binary);
    co_return co_await std::move(op);
}

asio::awaitable<Result<Ok>> close_on_strand(std::shared_ptr<detail::WsStream> s, WsCloseFrame frame) {
    if (auto* plain = s->plain()) {
        auto op = close_stream(*plain, std::move(frame));
        co_return co_await std::move(op);
    }
    auto op = close_stream(*s->tls(), std::move(frame));
    co_return co_await std::move(op);
}

}  // namespace

asio::awaitable<Result<Ok>> WsSender::send_binary(std::span<const std::uint8_t> bytes) {
    // Copied before this call returns, so the caller's bytes need not stay alive while the
    // awaitable is pending.
    std::string payload(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return m_stream->run(write_on_strand(m_stream, std::move(payload), true));
}

asio::awaitable<Result<Ok>> WsSender::send_text(std::string_view text) {
    return m_stream->run(write_on_strand(m_stream, std::string(text), false));
}

asio::awaitable<Result<Ok>> WsSender::close(WsCloseFrame frame) {
    return m_stream->run(close_on_strand(m_stream, std::move(frame)));
}

asio::any_io_executor WsSender::strand() const {
    return m_stream->strand();
}

}  // namespace halvet::net
