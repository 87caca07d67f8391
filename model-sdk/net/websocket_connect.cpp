/*
 * Opens a WebSocket connection step by step under a time limit. ws_connect() checks the URL and
 * headers before any network work, builds a plain or TLS stream on a new strand and runs
 * open_on_strand() there. That coroutine arms a timer and drives open_stream() through resolve,
 * connect, TLS handshake and upgrade. The timer's handler and the coroutine share a Watchdog,
 * which needs no lock because both run on the strand. ws_connect_timed() wraps the whole in a
 * second limit on the runtime's clock.
 */
#include "base/result.h"
#include "base/rt/rt.h"
#include "base/rt/time.h"
#include "base/text.h"
#include "model-sdk/net/transport.h"
#include "model-sdk/net/websocket.h"
#include "model-sdk/net/websocket_stream.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>
#include <openssl/ssl.h>

namespace halvet::net {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using ErrorCode = boost::system::error_code;
using detail::ParsedUrl;
using detail::tls_context;

namespace {

WsConnectError connect_error(WsConnectError::Kind kind, std::string text) {
    WsConnectError e;
    e.kind = kind;
    e.text = std::move(text);
    return e;
}

// Shared by pointer, since the timer's handler can run after the coroutine has ended. The
// coroutine sets `done`, the handler sets `timed_out`.
struct Watchdog {
    bool done = false;
    bool timed_out = false;
};

template <typename Ws>
asio::awaitable<Expected<Ok, WsConnectError>> open_stream(Ws& ws, const detail::WsStream& stream, const ParsedUrl& url,
                                                          const WsConnectOptions& options,
                                                          std::shared_ptr<Watchdog> watch, tcp::resolver& resolver) {
    using Kind = WsConnectError::Kind;
    ErrorCode ec;
    auto failed = [&](std::string_view step) {
        // The timeout is tested first because the timer's handler also calls abort_io(), which
        // sets `aborted`; in the other order a timeout would be reported as "cancelled".
        if (watch->timed_out) {
            return connect_error(Kind::Timeout, "timed out");
        }
        if (stream.aborted) {
            return connect_error(Kind::Failed, fmt::format("{}: cancelled", step));
        }
        return connect_error(Kind::Failed, fmt::format("{}: {}", step, ec.message()));
    };
    auto endpoints = co_await resolver.async_resolve(url.host, url.port, asio::redirect_error(asio::use_awaitable, ec));
    // The flags are tested along with `ec` because the timer or a cancel can strike after the
    // operation has succeeded but before this coroutine resumes. Going on would then use a socket
    // that is already closed.
    if (ec || watch->timed_out || stream.aborted) {
        co_return std::unexpected(failed("resolve"));
    }
    // Tries the resolved endpoints in turn until one accepts.
    co_await beast::get_lowest_layer(ws).async_connect(endpoints, asio::redirect_error(asio::use_awaitable, ec));
    if (ec || watch->timed_out || stream.aborted) {
        co_return std::unexpected(failed("connect"));
    }
    if constexpr (std::is_same_v<Ws, detail::WsStream::TlsWs>) {
        // Must come before the handshake: the server name travels in the client's first message,
        // and the certificate is checked while the handshake runs.
        if (auto prepared = detail::prepare_tls_connection(ws.next_layer().native_handle(), url); !prepared) {
            co_return std::unexpected(connect_error(Kind::Failed, std::move(prepared.error())));
        }
        co_await ws.next_layer().async_handshake(ssl::stream_base::client,
                                                 asio::redirect_error(asio::use_awaitable, ec));
        if (ec || watch->timed_out || stream.aborted) {
            co_return std::unexpected(failed("tls handshake"));
        }
    }
    // The decorator stays in the stream after `options` is gone, so it holds its own copy of the
    // headers. It runs when the upgrade request is built, and set() replaces a field of the same
    // name: of two equal names in the list, the last one wins.
    ws.set_option(websocket::stream_base::decorator([headers = options.headers](websocket::request_type& request) {
        for (const auto& header : headers) {
            request.set(header.name, header.value);
        }
    }));
    websocket::response_type response;
    co_await ws.async_handshake(response, url.host_header, url.target, asio::redirect_error(asio::use_awaitable, ec));
    // Tested before `ec`, so that even an upgrade that completed just as the limit ran out is a
    // timeout; its socket has been closed.
    if (watch->timed_out) {
        co_return std::unexpected(connect_error(Kind::Timeout, "timed out"));
    }
    if (ec) {
        if (ec == websocket::error::upgrade_declined || response.result_int() != 0) {
            WsConnectError e = connect_error(Kind::Rejected, fmt::format("http status {}", response.result_int()));
            e.status = response.result_int();
            std::string_view body = response.body();
            // The cut comes before decoding, so a character split at the limit goes through the
            // lossy decoder and cannot leave broken UTF-8 in the error. substr() accepts a shorter
            // body.
            e.body = text::decode_utf8_lossy(body.substr(0, kMaxRejectedBodyBytes));
            co_return std::unexpected(std::move(e));
        }
        co_return std::unexpected(failed("upgrade"));
    }
    co_return Ok{};
}

using Outcome = Expected<Ok, WsConnectError>;

// The arguments are taken by value so that they live in this coroutine's frame; open_stream()
// holds references to them across its suspensions.
asio::awaitable<Outcome> open_on_strand(std::shared_ptr<detail::WsStream> s, ParsedUrl url, WsConnectOptions options) {
    auto watch = std::make_shared<Watchdog>();
    auto resolver = std::make_shared<tcp::resolver>(s->strand());
    // Published so that abort_io() can stop a name lookup, which closing the socket would not
    // interrupt.
    s->resolver = resolver;
    asio::steady_timer timer(s->strand());
    timer.expires_after(options.timeout);
    // The handler owns all it touches through shared pointers. `ec` is set when the timer was
    // cancelled, which is the normal end of an opening in time.
    timer.async_wait([watch, resolver, s](ErrorCode ec) {
        if (ec || watch->done) {
            return;
        }
        watch->timed_out = true;
        resolver->cancel();
        s->abort_io();
    });
    Outcome result;
    if (auto* plain = s->plain()) {
        result = co_await open_stream(*plain, *s, url, options, watch, *resolver);
    } else {
        result = co_await open_stream(*s->tls(), *s, url, options, watch, *resolver);
    }
    // Set before the cancel, because cancel() cannot recall a handler already queued as expired.
    // Such a handler sees `done` and leaves the open connection alone.
    watch->done = true;
    s->resolver.reset();
    timer.cancel();
    // Makes binary the type of outgoing messages. It only sets an option on the stream, so it also
    // runs after a failed opening.
    if (auto* plain = s->plain()) {
        plain->binary(true);
    } else {
        s->tls()->binary(true);
    }
    co_return result;
}

}  // namespace

asio::awaitable<Expected<WsConnection, WsConnectError>> ws_connect(asio::any_io_executor executor, std::string url_text,
                                                                   WsConnectOptions options) {
    using Kind = WsConnectError::Kind;
    auto url = detail::parse_url(url_text, detail::UrlScheme::WebSocket);
    if (!url) {
        co_return std::unexpected(connect_error(Kind::InvalidUrl, url.error()));
    }
    if (auto checked = check_headers(options.headers); !checked) {
        co_return std::unexpected(connect_error(Kind::BadHeader, checked.error()));
    }
    install_crypto_provider_once();
    auto stream = std::make_shared<detail::WsStream>(asio::make_strand(executor));
    // The context is loaded for TLS URLs only, so an unreadable extra CA does not stop a ws
    // connection.
    if (url->tls) {
        auto context = tls_context(options.tls);
        if (!context) {
            co_return std::unexpected(connect_error(Kind::Failed, context.error()));
        }
        stream->make_tls(stream->strand(), std::move(*context));
    } else {
        stream->make_plain(stream->strand());
    }
    // Awaitables are built into named locals first: GCC 12 mishandles temporaries inside co_await expressions.
    auto opening = stream->run(open_on_strand(stream, std::move(*url), std::move(options)));
    // Cancelling the caller during this wait makes run() post abort_io() to the strand, which
    // closes the socket under the pending step.
    auto outcome = co_await std::move(opening);
    if (!outcome) {
        co_return std::unexpected(std::move(outcome.error()));
    }
    co_return WsConnection(std::move(stream));
}

asio::awaitable<Expected<WsConnection, WsConnectError>> ws_connect_timed(asio::any_io_executor executor,
                                                                         std::string url, WsConnectOptions options) {
    rt::Clock& clock = rt::clock_of(executor);
    // Read before `options` is moved into the call below.
    const auto limit = options.timeout;
    // Named awaitables: GCC 12 mishandles non-trivial temporaries inside co_await expressions.
    auto connecting = ws_connect(executor, std::move(url), std::move(options));
    // The stream's own timer has the same length, so either limit may run out first; both give a
    // Timeout error with the same text.
    auto limited = rt::timeout(clock, limit, std::move(connecting));
    auto outcome = co_await std::move(limited);
    // An empty outer result means this limit ran out. Otherwise the inner result is passed on as
    // it is, be it a connection or ws_connect()'s own error.
    if (!outcome) {
        co_return std::unexpected(WsConnectError{.kind = WsConnectError::Kind::Timeout, .text = "timed out"});
    }
    co_return std::move(*outcome);
}

}  // namespace halvet::net
