#include "model-sdk/net/websocket.h"

#include "base/result.h"
#include "base/rt/rt.h"
#include "base/rt/time.h"
#include "base/text.h"
#include "model-sdk/net/transport.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>
#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <mutex>
#include <variant>

namespace halvet::net {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using ErrorCode = boost::system::error_code;
using detail::is_credential_header;
using detail::is_end_of_stream;
using detail::make_tls_context;
using detail::ParsedUrl;

namespace {

bool is_token_char(unsigned char c) {
    if (c >= '0' && c <= '9') {
        return true;
    }
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
        return true;
    }
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

WsConnectError connect_error(WsConnectError::Kind kind, std::string text) {
    WsConnectError e;
    e.kind = kind;
    e.text = std::move(text);
    return e;
}

}  // namespace

namespace detail {

// Owns the Beast stream; every operation on it runs on its strand.
class WsStream final
    : public StrandIo,
      public PlainOrTls<websocket::stream<beast::tcp_stream>, websocket::stream<beast::ssl_stream<beast::tcp_stream>>> {
public:
    using PlainWs = websocket::stream<beast::tcp_stream>;
    using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

    explicit WsStream(Strand strand) : StrandIo(std::move(strand)) {}

    bool finished = false;  // the receive side has seen the end

private:
    void close_socket() override { PlainOrTls::close_socket(); }
};

}  // namespace detail

std::string describe_close(const WsCloseFrame& frame) {
    if (frame.code == 0) {
        return "none";
    }
    return fmt::format("code {}, reason \"{}\"", frame.code, frame.reason);
}

Result<Ok> check_headers(std::span<const HttpHeader> headers) {
    for (const auto& header : headers) {
        bool ok = !header.name.empty();
        for (unsigned char c : header.name) {
            ok = ok && is_token_char(c);
        }
        for (unsigned char c : header.value) {
            ok = ok && (c == '\t' || (c >= 0x20 && c != 0x7f));
        }
        if (!ok) {
            return err(header.name);
        }
    }
    return Ok{};
}

std::string redacted_headers(std::span<const HttpHeader> headers) {
    std::string out;
    for (const auto& header : headers) {
        if (!out.empty()) {
            out += ", ";
        }
        out += header.name + ": " + (is_credential_header(header.name) ? std::string("<redacted>") : header.value);
    }
    return out;
}

void install_crypto_provider_once() {
    static std::once_flag once;
    std::call_once(once,
                   [] { OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr); });
}

namespace {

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
        if (watch->timed_out) {
            return connect_error(Kind::Timeout, "timed out");
        }
        if (stream.aborted) {
            return connect_error(Kind::Failed, fmt::format("{}: cancelled", step));
        }
        return connect_error(Kind::Failed, fmt::format("{}: {}", step, ec.message()));
    };
    auto endpoints = co_await resolver.async_resolve(url.host, url.port, asio::redirect_error(asio::use_awaitable, ec));
    if (ec || watch->timed_out || stream.aborted) {
        co_return std::unexpected(failed("resolve"));
    }
    co_await beast::get_lowest_layer(ws).async_connect(endpoints, asio::redirect_error(asio::use_awaitable, ec));
    if (ec || watch->timed_out || stream.aborted) {
        co_return std::unexpected(failed("connect"));
    }
    if constexpr (std::is_same_v<Ws, detail::WsStream::TlsWs>) {
        if (!SSL_set_tlsext_host_name(ws.next_layer().native_handle(), url.host.c_str())) {
            co_return std::unexpected(connect_error(Kind::Failed, "tls: cannot set server name"));
        }
        co_await ws.next_layer().async_handshake(ssl::stream_base::client,
                                                 asio::redirect_error(asio::use_awaitable, ec));
        if (ec || watch->timed_out || stream.aborted) {
            co_return std::unexpected(failed("tls handshake"));
        }
    }
    ws.set_option(websocket::stream_base::decorator([headers = options.headers](websocket::request_type& request) {
        for (const auto& header : headers) {
            request.set(header.name, header.value);
        }
    }));
    websocket::response_type response;
    co_await ws.async_handshake(response, url.host_header, url.target, asio::redirect_error(asio::use_awaitable, ec));
    if (watch->timed_out) {
        co_return std::unexpected(connect_error(Kind::Timeout, "timed out"));
    }
    if (ec) {
        if (ec == websocket::error::upgrade_declined || response.result_int() != 0) {
            WsConnectError e = connect_error(Kind::Rejected, fmt::format("http status {}", response.result_int()));
            e.status = response.result_int();
            std::string_view body = response.body();
            e.body = text::decode_utf8_lossy(body.substr(0, kMaxRejectedBodyBytes));
            co_return std::unexpected(std::move(e));
        }
        co_return std::unexpected(failed("upgrade"));
    }
    co_return Ok{};
}

using Outcome = Expected<Ok, WsConnectError>;

asio::awaitable<Outcome> open_on_strand(std::shared_ptr<detail::WsStream> s, ParsedUrl url, WsConnectOptions options) {
    auto watch = std::make_shared<Watchdog>();
    auto resolver = std::make_shared<tcp::resolver>(s->strand());
    s->resolver = resolver;
    asio::steady_timer timer(s->strand());
    timer.expires_after(options.timeout);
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
    watch->done = true;
    s->resolver.reset();
    timer.cancel();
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
    if (url->tls) {
        auto context = make_tls_context(*url, options.tls);
        if (!context) {
            co_return std::unexpected(connect_error(Kind::Failed, context.error()));
        }
        stream->make_tls(stream->strand(), std::move(*context));
    } else {
        stream->make_plain(stream->strand());
    }
    // Awaitables are built into named locals first: GCC 12 mishandles temporaries inside co_await expressions.
    auto opening = stream->run(open_on_strand(stream, std::move(*url), std::move(options)));
    auto outcome = co_await std::move(opening);
    if (!outcome) {
        co_return std::unexpected(std::move(outcome.error()));
    }
    co_return WsConnection(std::move(stream));
}

namespace {

template <typename Ws>
asio::awaitable<Result<Ok>> write_message(Ws& ws, std::string payload, bool binary) {
    ErrorCode ec;
    ws.binary(binary);
    co_await ws.async_write(asio::buffer(payload), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
        co_return err(ec.message());
    }
    co_return Ok{};
}

}  // namespace

namespace {

template <typename Ws>
asio::awaitable<Result<Ok>> close_stream(Ws& ws, WsCloseFrame frame) {
    ErrorCode ec;
    websocket::close_reason reason;
    if (frame.code != 0) {
        reason.code = frame.code;
        reason.reason = frame.reason;
    }
    co_await ws.async_close(reason, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
        co_return err(ec.message());
    }
    co_return Ok{};
}

template <typename Ws>
asio::awaitable<WsIncoming> read_message(detail::WsStream& s, Ws& ws) {
    WsIncoming in;
    if (s.finished) {
        co_return in;
    }
    beast::flat_buffer buffer;
    ErrorCode ec;
    co_await ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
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

asio::awaitable<WsIncoming> read_on_strand(std::shared_ptr<detail::WsStream> s) {
    if (auto* plain = s->plain()) {
        co_return co_await read_message(*s, *plain);
    }
    co_return co_await read_message(*s, *s->tls());
}

}  // namespace

asio::awaitable<Result<Ok>> WsSender::send_binary(std::span<const std::uint8_t> bytes) {
    std::string payload(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return m_stream->run(write_on_strand(m_stream, std::move(payload), true));
}

asio::awaitable<Result<Ok>> WsSender::send_text(std::string_view text) {
    return m_stream->run(write_on_strand(m_stream, std::string(text), false));
}

asio::awaitable<Result<Ok>> WsSender::close(WsCloseFrame frame) {
    return m_stream->run(close_on_strand(m_stream, std::move(frame)));
}

asio::awaitable<WsIncoming> WsReceiver::receive() {
    return m_stream->run(read_on_strand(m_stream));
}

asio::awaitable<Expected<WsConnection, WsConnectError>> ws_connect_timed(asio::any_io_executor executor,
                                                                         std::string url, WsConnectOptions options) {
    rt::Clock& clock = rt::clock_of(executor);
    const auto limit = options.timeout;
    // Named awaitables: GCC 12 mishandles non-trivial temporaries inside co_await expressions.
    auto connecting = ws_connect(executor, std::move(url), std::move(options));
    auto limited = rt::timeout(clock, limit, std::move(connecting));
    auto outcome = co_await std::move(limited);
    if (!outcome) {
        co_return std::unexpected(WsConnectError{.kind = WsConnectError::Kind::Timeout, .text = "timed out"});
    }
    co_return std::move(*outcome);
}

}  // namespace halvet::net
