/*
 * Opens a connection, sends one GET or POST, reads the response head and hands the stream to an
 * HttpResponse for the body. send_request checks its input, picks plain or TLS, then runs two
 * timed steps in order: connect_on_strand (lookup, TCP, handshake) and head_on_strand (request
 * out, head in). Both work on one shared HttpStream and report failure as a Result whose text
 * names the stage. A total timeout becomes one deadline that also covers the later body reads.
 */
#include "base/result.h"
#include "base/rt/rt.h"
#include "model-sdk/net/http_connection.h"
#include "model-sdk/net/http_stream.h"
#include "model-sdk/net/transport.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <openssl/ssl.h>

namespace halvet::net {

namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using ErrorCode = boost::system::error_code;

namespace {

using detail::HttpStream;
using detail::limited;
using detail::ParsedUrl;
using detail::step_error;

template <typename Stream>
asio::awaitable<Result<Ok>> connect_stream(HttpStream& s, Stream& stream, const ParsedUrl& url) {
    ErrorCode ec;
    auto endpoints =
        co_await s.resolver->async_resolve(url.host, url.port, asio::redirect_error(asio::use_awaitable, ec));
    // An abort can land after the operation itself succeeded and leave ec clear, so both are
    // tested after each wait.
    if (ec || s.aborted) {
        co_return err(step_error(s, "resolve", ec));
    }
    // TCP belongs to the layer under TLS; for a plain stream that layer is the stream itself. The
    // resolved endpoints are tried in turn until one connects.
    co_await beast::get_lowest_layer(stream).async_connect(endpoints, asio::redirect_error(asio::use_awaitable, ec));
    if (ec || s.aborted) {
        co_return err(step_error(s, "connect", ec));
    }
    // A plain stream has no native handle or handshake, so this branch must not be compiled for
    // it. The handle is prepared first because the handshake sends its opening message from the
    // handle's settings.
    if constexpr (std::is_same_v<Stream, HttpStream::Tls>) {
        if (auto prepared = detail::prepare_tls_connection(stream.native_handle(), url); !prepared) {
            co_return err(std::move(prepared.error()));
        }
        co_await stream.async_handshake(ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
        if (ec || s.aborted) {
            co_return err(step_error(s, "tls handshake", ec));
        }
    }
    co_return Ok{};
}

// Takes the URL by value: an awaitable starts only when awaited, so its frame has to own what it
// uses.
asio::awaitable<Result<Ok>> connect_on_strand(std::shared_ptr<HttpStream> s, ParsedUrl url) {
    s->resolver = std::make_shared<tcp::resolver>(s->strand());
    Result<Ok> result;
    if (auto* plain = s->plain()) {
        result = co_await connect_stream(*s, *plain, url);
    } else {
        result = co_await connect_stream(*s, *s->tls(), url);
    }
    // Needed only for the lookup, so it goes on success and failure alike.
    s->resolver.reset();
    co_return result;
}

template <typename Stream>
asio::awaitable<Result<Ok>> exchange_head(HttpStream& s, Stream& stream, const ParsedUrl& url, http::verb method,
                                          std::string body, const std::vector<HttpHeader>& headers) {
    // 11 is Beast's notation for HTTP/1.1. Since set replaces a field of the same name, a later
    // header, Host included, overrides an earlier one.
    http::request<http::string_body> request{method, url.target, 11};
    request.set(http::field::host, url.host_header);
    for (const auto& header : headers) {
        request.set(header.name, header.value);
    }
    if (method != http::verb::get) {
        request.body() = std::move(body);
        // Runs after the caller's headers so that Content-Length matches the real body; an empty
        // POST sends 0. A GET drops the body argument.
        request.prepare_payload();
    }
    ErrorCode ec;
    co_await http::async_write(stream, request, asio::redirect_error(asio::use_awaitable, ec));
    if (ec || s.aborted) {
        co_return err(step_error(s, "write", ec));
    }
    // Body bytes that arrive together with the head stay in s.buffer, where the body reads
    // continue from them.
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

asio::awaitable<Result<HttpResponse>> send_request(asio::any_io_executor executor, http::verb method,
                                                   std::string url_text, std::string body, HttpPostOptions options) {
    auto url = detail::parse_url(url_text, detail::UrlScheme::Http);
    if (!url) {
        co_return std::unexpected(std::move(url.error()));
    }
    // URL and headers are checked before a stream exists, so bad input opens no connection.
    if (auto checked = check_headers(options.headers); !checked) {
        co_return errf("invalid header \"{}\"", checked.error());
    }
    install_crypto_provider_once();
    auto stream = std::make_shared<HttpStream>(asio::make_strand(executor), rt::clock_of(executor));
    std::optional<rt::TimePoint> deadline;
    if (options.total_timeout) {
        // Fixed before the lookup: with a total of 30 s and 4 s spent connecting, the exchange has
        // at most 26 s left.
        deadline = stream->clock().now() + *options.total_timeout;
    }
    if (url->tls) {
        auto context = detail::tls_context(options.tls);
        if (!context) {
            co_return std::unexpected(std::move(context.error()));
        }
        stream->make_tls(stream->strand(), std::move(*context));
    } else {
        stream->make_plain(stream->strand());
    }
    auto connecting = connect_on_strand(stream, *url);
    auto connected =
        co_await limited(stream, options.connect_timeout, deadline, std::move(connecting), "connect timed out");
    if (!connected) {
        co_return std::unexpected(std::move(connected.error()));
    }
    auto exchanging = head_on_strand(stream, std::move(*url), method, std::move(body), std::move(options.headers));
    auto answered = co_await limited(stream, options.read_timeout, deadline, std::move(exchanging), "read timed out");
    if (!answered) {
        co_return std::unexpected(std::move(answered.error()));
    }
    co_return HttpResponse(std::move(stream), options.read_timeout, deadline);
}

}  // namespace

asio::awaitable<Result<HttpResponse>> http_post(asio::any_io_executor executor, std::string url, std::string body,
                                                HttpPostOptions options) {
    co_return co_await send_request(std::move(executor), http::verb::post, std::move(url), std::move(body),
                                    std::move(options));
}

asio::awaitable<Result<HttpResponse>> http_get(asio::any_io_executor executor, std::string url,
                                               HttpPostOptions options) {
    co_return co_await send_request(std::move(executor), http::verb::get, std::move(url), {}, std::move(options));
}

}  // namespace halvet::net
