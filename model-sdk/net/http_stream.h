// A streaming HTTP/1.1 POST or GET on Beast + OpenSSL: http and https URLs, request headers checked like the WebSocket
// client's, the response status with its standard reason phrase, and the body handed over piece by piece as it
// arrives (chunked, length- or close-delimited).
//
//   auto response = co_await net::http_post(executor, "https://host/v1/x", body,
//                                           {.headers = {{"Authorization", "Bearer " + key}}});
//   if (!response) { ... response.error() ... }                   // "connect: ...", "connect timed out", ...
//   if (response->status() != 200) { auto text = co_await response->read_body(2048); ... }
//   while (auto piece = co_await response->next_chunk()) {        // error: read failure or idle limit
//       if (!*piece) break;                                        // the body ended
//       feed(**piece);
//   }
//
// Both limits run on the clock of the runtime that owns the executor, so tests drive them with a virtual clock.
// A cancelled read closes the connection. One task at a time uses a response.
#pragma once

#include "base/result.h"
#include "model-sdk/net/websocket.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvet::net {

struct HttpPostOptions {
    std::vector<HttpHeader> headers;
    // Name resolution, TCP connect and TLS handshake.
    std::chrono::milliseconds connect_timeout{30000};
    // The longest wait for the response head or for the next piece of the body.
    std::chrono::milliseconds read_timeout{180000};
    // A limit on the whole exchange, from the start of the request to the end of the body ("request timed out");
    // none: only the two limits above.
    std::optional<std::chrono::milliseconds> total_timeout;
    TlsOptions tls;
};

namespace detail {
class HttpStream;
}

class HttpResponse {
public:
    HttpResponse(std::shared_ptr<detail::HttpStream> stream, std::chrono::milliseconds read_timeout,
                 std::optional<std::chrono::steady_clock::time_point> deadline);

    unsigned status() const;
    // The standard reason phrase of the status ("Too Many Requests"), never the server's; empty when unknown.
    std::string_view reason() const;
    // A header's value (any case), or none.
    std::optional<std::string> header(std::string_view name) const;

    // The next piece of the body; none once it has ended. Errors: the transport's text, "read timed out".
    asio::awaitable<Result<std::optional<std::string>>> next_chunk();
    // The body up to `limit` bytes; reading stops there and the connection is closed.
    asio::awaitable<Result<std::string>> read_body(std::size_t limit);

private:
    std::shared_ptr<detail::HttpStream> m_stream;
    std::chrono::milliseconds m_read_timeout;
    std::optional<std::chrono::steady_clock::time_point> m_deadline;
};

// "{code} {reason}" with the standard phrase ("503 Service Unavailable"), or just the code when it has none.
std::string status_line(unsigned status);

// Sends one POST. Errors: the URL parser's text, "invalid header \"{}\"", "connect timed out", "read timed out",
// "request timed out", "{step}: {cause}" for resolve, connect, tls handshake, write and read.
asio::awaitable<Result<HttpResponse>> http_post(asio::any_io_executor executor, std::string url, std::string body,
                                                HttpPostOptions options);

// Sends one GET without a body; errors as http_post's.
asio::awaitable<Result<HttpResponse>> http_get(asio::any_io_executor executor, std::string url,
                                               HttpPostOptions options);

}  // namespace halvet::net
