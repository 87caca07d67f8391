/*
 * Carries out HTTP exchanges over plain TCP or TLS, and converts form-encoded text. http_post and
 * http_get go through send_request, which validates the input, connects, sends the request and
 * reads the head; the HttpResponse it returns then pulls the body on demand. One HttpStream,
 * shared by pointer, holds the socket, parser and read buffer for the whole exchange, so the steps
 * must run in that order and one at a time. Each step goes through limited, which applies the
 * step's timeout and the request's deadline. The form functions are independent of the connection.
 */
#include "model-sdk/net/http_stream.h"

#include "base/hex.h"
#include "base/rt/rt.h"
#include "model-sdk/net/transport.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <fmt/format.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <variant>

namespace halvet::net {

namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using ErrorCode = boost::system::error_code;

namespace {

// Beast hands the body over in pieces of at most this size.
constexpr std::size_t kPieceBytes = 16 * 1024;

}  // namespace

namespace detail {

// Connection and parse state of a single exchange. The coroutines working on it hold it by
// shared_ptr, so it outlives a caller that stops waiting. Either the plain or the TLS stream has
// to be made before a step runs, because the steps choose by whether plain() is null.
class HttpStream final : public StrandIo, public PlainOrTls<beast::tcp_stream, beast::ssl_stream<beast::tcp_stream>> {
public:
    using Plain = beast::tcp_stream;
    using Tls = beast::ssl_stream<beast::tcp_stream>;

    HttpStream(Strand strand, rt::Clock& clock) : StrandIo(std::move(strand)), m_clock(&clock) {
        // Beast caps response bodies by default, which would break off a long stream with an
        // error. The bound is left to the reader, as with read_body's limit.
        parser.body_limit(boost::none);
    }

    // Deadlines and timeouts must both be measured on this clock, or subtracting one from the
    // other would mean nothing.
    rt::Clock& clock() { return *m_clock; }

    bool ended = false;  // the body ended, or reading failed
    // Holds bytes received but not yet parsed. Reading the head may take in the start of the body,
    // so every later read has to use this same buffer.
    beast::flat_buffer buffer;
    // buffer_body stores nothing itself: the parser writes into memory that read_piece supplies
    // before each read.
    http::response_parser<http::buffer_body> parser;
    // Allocated once and overwritten by every read, which is why read_piece returns a copy.
    std::string piece = std::string(kPieceBytes, '\0');

private:
    // The qualified name selects the base's implementation; a plain close_socket() would call this
    // override again without end.
    void close_socket() override { PlainOrTls::close_socket(); }

    // Not owned; the clock has to outlive the stream.
    rt::Clock* m_clock;
};

}  // namespace detail

namespace {

using detail::HttpStream;
using detail::ParsedUrl;

// The abort flag outranks ec, which after an abort may hold a generic message or no error at all.
// A refused connection reads "connect: " plus the system's text.
std::string step_error(const HttpStream& s, std::string_view step, const ErrorCode& ec) {
    return fmt::format("{}: {}", step, s.aborted ? std::string("cancelled") : ec.message());
}

// Resolves, connects and, for TLS, shakes hands, stopping at the first failure. redirect_error
// puts a failure into ec instead of throwing, so the stage can be named in the returned text.
template <typename Stream>
asio::awaitable<Result<Ok>> connect_stream(HttpStream& s, Stream& stream, const ParsedUrl& url) {
    ErrorCode ec;
    auto endpoints =
        co_await s.resolver->async_resolve(url.host, url.port, asio::redirect_error(asio::use_awaitable, ec));
    if (ec || s.aborted) {
        co_return err(step_error(s, "resolve", ec));
    }
    // Connects the TCP layer beneath TLS, or the stream itself when plain, trying the endpoints
    // one after another.
    co_await beast::get_lowest_layer(stream).async_connect(endpoints, asio::redirect_error(asio::use_awaitable, ec));
    if (ec || s.aborted) {
        co_return err(step_error(s, "connect", ec));
    }
    if constexpr (std::is_same_v<Stream, HttpStream::Tls>) {
        // The server name travels in the first handshake message, so setting it after
        // async_handshake has begun would be too late.
        if (!SSL_set_tlsext_host_name(stream.native_handle(), url.host.c_str())) {
            co_return err("tls: cannot set server name");
        }
        co_await stream.async_handshake(ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
        if (ec || s.aborted) {
            co_return err(step_error(s, "tls handshake", ec));
        }
    }
    co_return Ok{};
}

// Runs on the stream's strand through limited. The resolver is built on the same strand and kept
// on the stream only while connecting.
asio::awaitable<Result<Ok>> connect_on_strand(std::shared_ptr<HttpStream> s, ParsedUrl url) {
    s->resolver = std::make_shared<tcp::resolver>(s->strand());
    Result<Ok> result;
    if (auto* plain = s->plain()) {
        result = co_await connect_stream(*s, *plain, url);
    } else {
        result = co_await connect_stream(*s, *s->tls(), url);
    }
    s->resolver.reset();
    co_return result;
}

template <typename Stream>
asio::awaitable<Result<Ok>> exchange_head(HttpStream& s, Stream& stream, const ParsedUrl& url, http::verb method,
                                          std::string body, const std::vector<HttpHeader>& headers) {
    http::request<http::string_body> request{method, url.target, 11};
    request.set(http::field::host, url.host_header);
    for (const auto& header : headers) {
        // Replaces rather than appends, so of two entries with the same name only the last is
        // sent.
        request.set(header.name, header.value);
    }
    if (method != http::verb::get) {
        request.body() = std::move(body);
        // Computes Content-Length from the body, so it has to follow the body assignment; coming
        // after the headers, it also overrides a length given there.
        request.prepare_payload();
    }
    ErrorCode ec;
    co_await http::async_write(stream, request, asio::redirect_error(asio::use_awaitable, ec));
    if (ec || s.aborted) {
        co_return err(step_error(s, "write", ec));
    }
    // Stops at the end of the head. Status and headers are readable from here on, while the body
    // stays unread.
    co_await http::async_read_header(stream, s.buffer, s.parser, asio::redirect_error(asio::use_awaitable, ec));
    if (ec || s.aborted) {
        co_return err(step_error(s, "read", ec));
    }
    co_return Ok{};
}

asio::awaitable<Result<Ok>> head_on_strand(std::shared_ptr<HttpStream> s, ParsedUrl url, http::verb method,
                                           std::string body, std::vector<HttpHeader> headers) {
    if (auto* plain = s->plain()) {
        co_return co_await exchange_head(*s, *plain, url, method, std::move(body), headers);
    }
    co_return co_await exchange_head(*s, *s->tls(), url, method, std::move(body), headers);
}

// Returns the next non-empty piece, an empty optional at the end of the body, or an error. The
// last bytes and the end come from separate calls: the read that finishes the body still returns
// its data, and the following call finds the parser done.
template <typename Stream>
asio::awaitable<Result<std::optional<std::string>>> read_piece(HttpStream& s, Stream& stream) {
    for (;;) {
        if (s.ended || s.parser.is_done()) {
            s.ended = true;
            co_return std::optional<std::string>();
        }
        auto& body = s.parser.get().body();
        // Set again on every pass, since the parser moves data and shrinks size as it writes.
        body.data = s.piece.data();
        body.size = s.piece.size();
        ErrorCode ec;
        co_await http::async_read_some(stream, s.buffer, s.parser, asio::redirect_error(asio::use_awaitable, ec));
        // A full piece is a normal result here, not a failure.
        if (ec == http::error::need_buffer) {
            ec = {};
        }
        // Space offered minus space left: 16384 - 16000 = 384 bytes received.
        const std::size_t got = s.piece.size() - s.parser.get().body().size;
        if (ec || s.aborted) {
            // Bytes that came with a failed read are dropped, and later calls see the end of the
            // body.
            s.ended = true;
            co_return err(step_error(s, "read", ec));
        }
        if (got > 0) {
            co_return std::optional<std::string>(std::string(s.piece.data(), got));
        }
    }
}

asio::awaitable<Result<std::optional<std::string>>> piece_on_strand(std::shared_ptr<HttpStream> s) {
    if (auto* plain = s->plain()) {
        co_return co_await read_piece(*s, *plain);
    }
    co_return co_await read_piece(*s, *s->tls());
}

// Runs one step of the exchange under `limit` on the runtime's clock; running out closes the connection.
// The whole-request deadline wins over the step's own limit when it comes first.
template <typename T>
asio::awaitable<Result<T>> limited(std::shared_ptr<HttpStream> s, std::chrono::milliseconds limit,
                                   std::optional<rt::TimePoint> deadline, asio::awaitable<Result<T>> step,
                                   std::string_view elapsed_text) {
    rt::Duration wait = limit;
    if (deadline) {
        // A deadline already passed gives zero instead of a negative wait.
        const rt::Duration left = std::max(rt::Duration::zero(), *deadline - s->clock().now());
        // With a 10 s limit and 3 s left, the wait is 3 s and the error is "request timed out". A
        // tie also counts as the deadline.
        if (left <= wait) {
            wait = left;
            elapsed_text = "request timed out";
        }
    }
    // Named awaitables: GCC 12 mishandles non-trivial temporaries inside co_await expressions.
    auto running = s->run(std::move(step));
    auto timed = rt::timeout(s->clock(), wait, std::move(running));
    auto outcome = co_await std::move(timed);
    // Empty only when time ran out. An error of the step itself is inside outcome and is passed on
    // unchanged.
    if (!outcome) {
        s->ended = true;
        co_return err(std::string(elapsed_text));
    }
    co_return std::move(*outcome);
}

// The mask keeps the low four bits, so callers can pass a whole byte: 0x26 gives "6", and 0x26 >>
// 4 gives "2".
char hex_digit(unsigned value) {
    return "0123456789ABCDEF"[value & 0xF];
}

void append_form_encoded(std::string& out, std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '*') {
            out += c;
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex_digit(byte >> 4U);
            out += hex_digit(byte);
        }
    }
}

std::string form_decoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            // An escape needs two hex digits after it; otherwise the "%" is copied as is, so
            // "100%" and "%zz" come through unchanged.
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && hex_digit_value(text[i + 1]) >= 0 &&
                   hex_digit_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Returns once the head has arrived. An HTTP error status is still a successful Result here; only
// bad input, setup, transport or timeout failures become errors.
asio::awaitable<Result<HttpResponse>> send_request(asio::any_io_executor executor, http::verb method,
                                                   std::string url_text, std::string body, HttpPostOptions options) {
    auto url = detail::parse_url(url_text, detail::UrlScheme::Http);
    if (!url) {
        co_return std::unexpected(std::move(url.error()));
    }
    if (auto checked = check_headers(options.headers); !checked) {
        co_return errf("invalid header \"{}\"", checked.error());
    }
    // Comes before any TLS context is made.
    install_crypto_provider_once();
    auto stream = std::make_shared<HttpStream>(asio::make_strand(executor), rt::clock_of(executor));
    std::optional<rt::TimePoint> deadline;
    if (options.total_timeout) {
        // Counts from before the lookup, and the response keeps it for its body reads. Without a
        // total timeout only the per-step limits apply.
        deadline = stream->clock().now() + *options.total_timeout;
    }
    if (url->tls) {
        auto context = detail::make_tls_context(*url, options.tls);
        if (!context) {
            co_return std::unexpected(std::move(context.error()));
        }
        // Built on the stream's own strand so that socket operations and aborts cannot run at the
        // same time.
        stream->make_tls(stream->strand(), std::move(*context));
    } else {
        stream->make_plain(stream->strand());
    }
    // Passes a copy of the URL, because the request below still needs its target and host header.
    auto connecting = connect_on_strand(stream, *url);
    auto connected =
        co_await limited(stream, options.connect_timeout, deadline, std::move(connecting), "connect timed out");
    if (!connected) {
        co_return std::unexpected(std::move(connected.error()));
    }
    auto exchanging = head_on_strand(stream, std::move(*url), method, std::move(body), std::move(options.headers));
    // Sending the request and waiting for the head share one read_timeout, so a slow upload uses
    // it up too.
    auto answered = co_await limited(stream, options.read_timeout, deadline, std::move(exchanging), "read timed out");
    if (!answered) {
        co_return std::unexpected(std::move(answered.error()));
    }
    co_return HttpResponse(std::move(stream), options.read_timeout, deadline);
}

}  // namespace

// Expects a stream whose head has been read, since status and header look straight into its
// parser.
HttpResponse::HttpResponse(std::shared_ptr<detail::HttpStream> stream, std::chrono::milliseconds read_timeout,
                           std::optional<std::chrono::steady_clock::time_point> deadline)
    : m_stream(std::move(stream)), m_read_timeout(read_timeout), m_deadline(deadline) {}

unsigned HttpResponse::status() const {
    return m_stream->parser.get().result_int();
}

std::string_view HttpResponse::reason() const {
    const auto known = http::int_to_status(status());
    if (known == http::status::unknown) {
        return {};
    }
    const auto phrase = http::obsolete_reason(known);
    // Views Beast's constant text, so it stays valid after the response is gone.
    return std::string_view(phrase.data(), phrase.size());
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    const auto& head = m_stream->parser.get();
    auto it = head.find(beast::string_view(name.data(), name.size()));
    if (it == head.end()) {
        return std::nullopt;
    }
    // Copies the value out of the parser. A field present but empty gives an empty string, an
    // absent one nullopt.
    return std::string(it->value());
}

// Every call gets the full read timeout again, while the deadline stays fixed. Calls must not
// overlap, as they fill the same piece memory.
asio::awaitable<Result<std::optional<std::string>>> HttpResponse::next_chunk() {
    auto reading = piece_on_strand(m_stream);
    co_return co_await limited(m_stream, m_read_timeout, m_deadline, std::move(reading), "read timed out");
}

// Reaching the limit is not an error: the body is returned cut short and the connection closed. A
// limit of 0 closes it without reading. A read failure discards what was collected.
asio::awaitable<Result<std::string>> HttpResponse::read_body(std::size_t limit) {
    std::string body;
    while (body.size() < limit) {
        auto piece = co_await next_chunk();
        if (!piece) {
            co_return std::unexpected(std::move(piece.error()));
        }
        if (!*piece) {
            co_return body;
        }
        body.append(**piece, 0, limit - body.size());
    }
    // Aborting has to happen on the strand, like all socket work. The coroutine gets the stream as
    // a parameter because its frame keeps parameters, while captures would vanish with the
    // closure.
    auto closing = m_stream->run([](std::shared_ptr<detail::HttpStream> s) -> asio::awaitable<Ok> {
        s->abort_io();
        s->ended = true;
        co_return Ok{};
    }(m_stream));
    co_await std::move(closing);
    co_return body;
}

// 404 gives "404 Not Found"; a code Beast does not list, such as 299, gives just the number.
std::string status_line(unsigned status) {
    const auto known = http::int_to_status(status);
    if (known == http::status::unknown) {
        return std::to_string(status);
    }
    const auto phrase = http::obsolete_reason(known);
    return fmt::format("{} {}", status, std::string_view(phrase.data(), phrase.size()));
}

asio::awaitable<Result<HttpResponse>> http_post(asio::any_io_executor executor, std::string url, std::string body,
                                                HttpPostOptions options) {
    co_return co_await send_request(std::move(executor), http::verb::post, std::move(url), std::move(body),
                                    std::move(options));
}

asio::awaitable<Result<HttpResponse>> http_get(asio::any_io_executor executor, std::string url,
                                               HttpPostOptions options) {
    co_return co_await send_request(std::move(executor), http::verb::get, std::move(url), {}, std::move(options));
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string out;
    for (const auto& [name, value] : fields) {
        // A pair writes at least "=", so out is empty only before the first one, even when names
        // are empty.
        if (!out.empty()) {
            out += '&';
        }
        append_form_encoded(out, name);
        out += '=';
        append_form_encoded(out, value);
    }
    return out;
}

// Splits before decoding, so "%26" and "%3D" stay part of their text. Empty pairs are skipped:
// "a=1&&b" gives ("a", "1") and ("b", "").
std::vector<std::pair<std::string, std::string>> form_decode(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> pairs;
    while (!text.empty()) {
        const auto amp = text.find('&');
        const std::string_view pair = text.substr(0, amp);
        // After the last pair the text becomes empty, which ends the loop.
        text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
        if (pair.empty()) {
            continue;
        }
        const auto eq = pair.find('=');
        pairs.emplace_back(form_decoded(pair.substr(0, eq)),
                           eq == std::string_view::npos ? std::string() : form_decoded(pair.substr(eq + 1)));
    }
    return pairs;
}

}  // namespace halvet::net
