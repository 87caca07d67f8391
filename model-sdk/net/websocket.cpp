#include "model-sdk/net/websocket.h"

#include <mutex>
#include <variant>

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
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

#include "base/rt/rt.h"
#include "base/rt/time.h"
#include "base/text.h"

namespace halvet::net {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using ErrorCode = boost::system::error_code;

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

bool is_credential_header(std::string_view name) {
    auto lower = std::string(name);
    for (auto& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return lower == "authorization" || lower == "x-api-key" || lower == "proxy-authorization" || lower == "cookie";
}

struct ParsedUrl {
    bool tls = false;
    std::string host;
    std::string port;
    std::string target;
    std::string host_header;
};

Result<ParsedUrl> parse_ws_url(std::string_view url) {
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed) {
        return err(parsed.error().message());
    }
    ParsedUrl out;
    const auto scheme = parsed->scheme();
    if (scheme == "wss") {
        out.tls = true;
    } else if (scheme != "ws") {
        return errf("unsupported scheme \"{}\"", std::string(scheme));
    }
    out.host = std::string(parsed->host_address());
    if (out.host.empty()) {
        return err("missing host");
    }
    out.port = parsed->has_port() ? std::string(parsed->port()) : (out.tls ? "443" : "80");
    out.target = parsed->encoded_path().empty() ? "/" : std::string(parsed->encoded_path());
    if (parsed->has_query()) {
        out.target += "?" + std::string(parsed->encoded_query());
    }
    out.host_header = std::string(parsed->encoded_host());
    if (parsed->has_port()) {
        out.host_header += ":" + out.port;
    }
    return out;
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
class WsStream : public std::enable_shared_from_this<WsStream> {
public:
    using Strand = asio::strand<asio::any_io_executor>;
    using PlainWs = websocket::stream<beast::tcp_stream>;
    using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

    explicit WsStream(Strand strand) : m_strand(std::move(strand)) {}

    Strand& strand() { return m_strand; }

    void make_plain() { m_ws.emplace<std::unique_ptr<PlainWs>>(std::make_unique<PlainWs>(m_strand)); }
    void make_tls(std::shared_ptr<ssl::context> context) {
        m_tls_context = std::move(context);
        m_ws.emplace<std::unique_ptr<TlsWs>>(std::make_unique<TlsWs>(m_strand, *m_tls_context));
    }

    PlainWs* plain() {
        auto* p = std::get_if<std::unique_ptr<PlainWs>>(&m_ws);
        return p ? p->get() : nullptr;
    }
    TlsWs* tls() {
        auto* p = std::get_if<std::unique_ptr<TlsWs>>(&m_ws);
        return p ? p->get() : nullptr;
    }

    // Closes the connection; an opening in progress stops at its next step (a resolve is cancelled too).
    void abort_io() {
        aborted = true;
        if (resolver) {
            resolver->cancel();
        }
        ErrorCode ignored;
        if (auto* p = plain()) {
            beast::get_lowest_layer(*p).socket().close(ignored);
        } else if (auto* t = tls()) {
            beast::get_lowest_layer(*t).socket().close(ignored);
        }
    }

    // Runs `task` on the strand and returns its result to the caller's executor. Cancelling the caller closes the
    // connection (the task then ends with an error). co_spawn's own cancellation forwarding is not used: in this
    // Boost it can touch the caller's handler after the caller has resumed.
    template <typename T>
    asio::awaitable<T> run(asio::awaitable<T> task) {
        auto state = co_await asio::this_coro::cancellation_state;
        auto slot = state.slot();
        if (slot.is_connected()) {
            slot.assign([weak = weak_from_this()](asio::cancellation_type_t) {
                if (auto self = weak.lock()) {
                    asio::post(self->m_strand, [self] { self->abort_io(); });
                }
            });
        }
        auto op = asio::co_spawn(m_strand, std::move(task),
                                 asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
        T result = co_await std::move(op);
        if (slot.is_connected()) {
            slot.clear();
        }
        co_return result;
    }

    bool finished = false;                    // the receive side has seen the end
    bool aborted = false;                     // abort_io() was called
    std::shared_ptr<tcp::resolver> resolver;  // while opening

private:
    Strand m_strand;
    std::shared_ptr<ssl::context> m_tls_context;
    std::variant<std::monostate, std::unique_ptr<PlainWs>, std::unique_ptr<TlsWs>> m_ws;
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

Result<std::shared_ptr<ssl::context>> make_tls_context(const ParsedUrl& url, const TlsOptions& options) {
    auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
    ErrorCode ec;
    context->set_default_verify_paths(ec);
    if (ec) {
        return errf("trust store: {}", ec.message());
    }
    if (!options.extra_ca_pem.empty()) {
        context->add_certificate_authority(asio::buffer(options.extra_ca_pem), ec);
        if (ec) {
            return errf("extra ca: {}", ec.message());
        }
    }
    context->set_verify_mode(ssl::verify_peer);
    ErrorCode address_error;
    asio::ip::make_address(url.host, address_error);
    X509_VERIFY_PARAM* param = SSL_CTX_get0_param(context->native_handle());
    if (!address_error) {
        X509_VERIFY_PARAM_set1_ip_asc(param, url.host.c_str());
    } else {
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        X509_VERIFY_PARAM_set1_host(param, url.host.c_str(), url.host.size());
    }
    return context;
}

struct Watchdog {
    bool done = false;
    bool timed_out = false;
};

template <typename Ws>
asio::awaitable<std::expected<Ok, WsConnectError>> open_stream(Ws& ws, const detail::WsStream& stream,
                                                               const ParsedUrl& url, const WsConnectOptions& options,
                                                               std::shared_ptr<Watchdog> watch,
                                                               tcp::resolver& resolver) {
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

using Outcome = std::expected<Ok, WsConnectError>;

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

asio::awaitable<std::expected<WsConnection, WsConnectError>> ws_connect(asio::any_io_executor executor,
                                                                        std::string url_text,
                                                                        WsConnectOptions options) {
    using Kind = WsConnectError::Kind;
    auto url = parse_ws_url(url_text);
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
        stream->make_tls(std::move(*context));
    } else {
        stream->make_plain();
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

bool is_end_of_stream(const ErrorCode& ec) {
    return ec == asio::error::eof || ec == http::error::end_of_stream || ec == ssl::error::stream_truncated ||
           ec == asio::error::connection_reset || ec == beast::errc::not_connected ||
           ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor;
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

asio::awaitable<std::expected<WsConnection, WsConnectError>> ws_connect_timed(asio::any_io_executor executor,
                                                                              std::string url,
                                                                              WsConnectOptions options) {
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
