/*
 * Takes a WebSocket from connecting to an accepted session and hands both halves on, turning each
 * failure on the way into a ProviderError worded for the branch. connect_and_handshake runs the
 * steps in order: connect, send the first message, let the caller's HandshakeReader judge the
 * replies. Such a reader can pull its messages through next_handshake_message, which words the
 * failures of the stream itself. The branch changes the texts and, for a refused upgrade, also the
 * kind of error. Pacing starts last, once the service has accepted.
 */
#include "model-sdk/providers/doubao_ast/opening.h"

#include "base/rt/rt.h"

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

// GCC 12 at -O2 reports asio's coroutine frame deallocation here as a mismatched new/delete (a known false
// positive: the frame's operator new and delete are a matching pair in asio's awaitable_frame_base).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace halvet::doubao_ast {

namespace asio = boost::asio;

ProviderError connect_failure(const net::WsConnectError& error, Branch branch) {
    using Kind = net::WsConnectError::Kind;
    const bool asr = branch == Branch::Recognition;
    switch (error.kind) {
        case Kind::InvalidUrl:
            return ProviderError::protocol(fmt::format("{}: {}", asr ? "invalid asr url" : "invalid url", error.text));
        case Kind::BadHeader:
            return ProviderError::protocol(fmt::format("bad header value: {}", error.text));
        case Kind::Timeout:
            return ProviderError::network(asr ? "asr websocket connect timeout (10s)"
                                              : "websocket connect timeout (10s)");
        case Kind::Rejected:
            // Tested before the branch, so both services report a bad key the same way.
            if (error.status == 401 || error.status == 403) {
                return ProviderError::auth(static_cast<std::uint16_t>(error.status),
                                           "websocket upgrade rejected (check api key)");
            }
            // Any other refusal depends on the branch: a 404 is an auth failure for recognition,
            // but a network failure with status and body for translation.
            if (asr) {
                // The recognition service is enabled separately from translation in the service console.
                return ProviderError::auth(
                    static_cast<std::uint16_t>(error.status),
                    fmt::format("豆包流式语音识别连接被拒 (HTTP {}): {} — "
                                "仅记录模式需要在火山引擎控制台单独开通「大模型流式语音识别」服务",
                                error.status, error.body));
            }
            return ProviderError::network(
                fmt::format("websocket connect: http status {}: {}", error.status, error.body));
        // Leaves the switch for the shared network failure below, which carries the connection's
        // own error text.
        case Kind::Failed:
            break;
    }
    return ProviderError::network(
        fmt::format("{}: {}", asr ? "asr websocket connect" : "websocket connect", error.text));
}

asio::awaitable<ProviderResult<std::string>> next_handshake_message(net::WsReceiver receiver, Branch branch) {
    const bool asr = branch == Branch::Recognition;
    for (;;) {
        auto in = co_await receiver.receive();
        switch (in.kind) {
            case net::WsIncoming::Kind::Text:
                // Continues the outer loop, not the switch, and waits for the next message.
                continue;
            case net::WsIncoming::Kind::Binary:
                co_return std::move(in.data);
            case net::WsIncoming::Kind::Closed:
                co_return std::unexpected(ProviderError::protocol(
                    fmt::format("{}: {}", asr ? "closed during asr handshake" : "closed during handshake",
                                net::describe_close(in.close))));
            // The stream ended with no close frame to describe, so this is a different error from
            // Closed.
            case net::WsIncoming::Kind::Ended:
                co_return std::unexpected(ProviderError::connection_closed());
            case net::WsIncoming::Kind::Error:
                co_return std::unexpected(
                    ProviderError::network(fmt::format("{}: {}", asr ? "asr handshake" : "handshake", in.data)));
        }
    }
}

asio::awaitable<ProviderResult<OpenConnection>> connect_and_handshake(std::string url, net::WsConnectOptions connect,
                                                                      Branch branch, std::vector<std::uint8_t> first,
                                                                      HandshakeReader decide) {
    const bool asr = branch == Branch::Recognition;
    // Copied out first, because `connect` is moved into the connection attempt below. Connecting
    // and the handshake each get the full limit: with 10 s, the two waits together can last up to
    // 20 s.
    const auto limit = connect.timeout;
    auto executor = co_await asio::this_coro::executor;
    // Named awaitables: GCC 12 mishandles non-trivial temporaries inside co_await expressions.
    auto connecting = net::ws_connect_timed(executor, std::move(url), std::move(connect));
    auto connected = co_await std::move(connecting);
    if (!connected) {
        co_return std::unexpected(connect_failure(connected.error(), branch));
    }
    auto [sender, receiver] = std::move(*connected).split();
    if (auto sent = co_await sender.send_binary(first); !sent) {
        co_return std::unexpected(
            ProviderError::network(fmt::format("{}: {}", asr ? "send asr config" : "send StartSession", sent.error())));
    }
    // The reader gets its own copy of the receiver, since this one is still needed for the
    // OpenConnection.
    auto handshake = decide(receiver);
    auto deciding = rt::timeout(limit, std::move(handshake));
    auto decided = co_await std::move(deciding);
    // The result is nested: the outer level fails on a timeout, the inner one carries the verdict
    // of `decide`.
    if (!decided) {
        co_return std::unexpected(
            ProviderError::network(asr ? "doubao asr handshake timeout (10s)" : "doubao handshake timeout (10s)"));
    }
    if (!*decided) {
        co_return std::unexpected(std::move(decided->error()));
    }
    // Read only now, so the time spent connecting does not count as audio owed. The lambda keeps a
    // reference, so the clock must outlive the stats.
    rt::Clock& clock = rt::clock_of(executor);
    auto pacing = std::make_shared<PacingStats>(clock.now(), [&clock] { return clock.now(); });
    co_return OpenConnection{std::move(sender), std::move(receiver), std::move(pacing)};
}

}  // namespace halvet::doubao_ast
