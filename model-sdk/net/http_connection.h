// The Beast stream and parser behind one HTTP exchange, shared by the request and response sides (net/*.cpp only),
// and the time limit both put on each of their steps. Thread-safe through its strand: every operation runs there.
#pragma once

#include "base/result.h"
#include "base/rt/rt.h"
#include "model-sdk/net/transport.h"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace halvet::net::detail {

namespace beast = boost::beast;
namespace http = beast::http;

// Beast hands the body over in pieces of at most this size.
inline constexpr std::size_t kPieceBytes = 16 * 1024;

class HttpStream final : public StrandIo, public PlainOrTls<beast::tcp_stream, beast::ssl_stream<beast::tcp_stream>> {
public:
    using Plain = beast::tcp_stream;
    using Tls = beast::ssl_stream<beast::tcp_stream>;

    HttpStream(Strand strand, rt::Clock& clock) : StrandIo(std::move(strand)), m_clock(&clock) {
        parser.body_limit(boost::none);
    }

    rt::Clock& clock() { return *m_clock; }

    bool ended = false;  // the body ended, or reading failed
    beast::flat_buffer buffer;
    http::response_parser<http::buffer_body> parser;
    std::string piece = std::string(kPieceBytes, '\0');

private:
    void close_socket() override { PlainOrTls::close_socket(); }

    rt::Clock* m_clock;
};

// "{step}: {cause}", or "{step}: cancelled" once the connection was aborted.
inline std::string step_error(const HttpStream& s, std::string_view step, const boost::system::error_code& ec) {
    return fmt::format("{}: {}", step, s.aborted ? std::string("cancelled") : ec.message());
}
// Runs one step of the exchange under `limit` on the runtime's clock; running out closes the connection.
// The whole-request deadline wins over the step's own limit when it comes first.
template <typename T>
asio::awaitable<Result<T>> limited(std::shared_ptr<HttpStream> s, std::chrono::milliseconds limit,
                                   std::optional<rt::TimePoint> deadline, asio::awaitable<Result<T>> step,
                                   std::string_view elapsed_text) {
    rt::Duration wait = limit;
    if (deadline) {
        const rt::Duration left = std::max(rt::Duration::zero(), *deadline - s->clock().now());
        if (left <= wait) {
            wait = left;
            elapsed_text = "request timed out";
        }
    }
    // Named awaitables: GCC 12 mishandles non-trivial temporaries inside co_await expressions.
    auto running = s->run(std::move(step));
    auto timed = rt::timeout(s->clock(), wait, std::move(running));
    auto outcome = co_await std::move(timed);
    if (!outcome) {
        s->ended = true;
        co_return err(std::string(elapsed_text));
    }
    co_return std::move(*outcome);
}

}  // namespace halvet::net::detail
