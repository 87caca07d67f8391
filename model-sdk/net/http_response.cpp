/*
 * Gives access to the status and headers of an answered request and reads its body piece by piece.
 * next_chunk runs piece_on_strand under the read timeout and the request's deadline, and read_body
 * repeats next_chunk up to a limit. These reads share the stream's parser, buffer and piece
 * memory, so one has to finish before the next begins.
 */
#include "base/result.h"
#include "model-sdk/net/http_connection.h"
#include "model-sdk/net/http_stream.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <fmt/format.h>

namespace halvet::net {

namespace beast = boost::beast;
namespace http = beast::http;
using ErrorCode = boost::system::error_code;

namespace {

using detail::HttpStream;
using detail::limited;
using detail::step_error;

template <typename Stream>
asio::awaitable<Result<std::optional<std::string>>> read_piece(HttpStream& s, Stream& stream) {
    for (;;) {
        // A failure or timeout sets ended as well, so a later call reports the end of the body
        // instead of the error again.
        if (s.ended || s.parser.is_done()) {
            s.ended = true;
            co_return std::optional<std::string>();
        }
        auto& body = s.parser.get().body();
        body.data = s.piece.data();
        body.size = s.piece.size();
        ErrorCode ec;
        co_await http::async_read_some(stream, s.buffer, s.parser, asio::redirect_error(asio::use_awaitable, ec));
        // need_buffer only says that the piece memory is full; the next read continues from there.
        if (ec == http::error::need_buffer) {
            ec = {};
        }
        // body.size now holds the unused space: 16384 with 11384 left means 5000 bytes. Zero is
        // possible when a read took in only chunk framing, and then the loop reads on.
        const std::size_t got = s.piece.size() - s.parser.get().body().size;
        if (ec || s.aborted) {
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
}  // namespace

HttpResponse::HttpResponse(std::shared_ptr<detail::HttpStream> stream, std::chrono::milliseconds read_timeout,
                           std::optional<std::chrono::steady_clock::time_point> deadline)
    : m_stream(std::move(stream)), m_read_timeout(read_timeout), m_deadline(deadline) {}

unsigned HttpResponse::status() const {
    return m_stream->parser.get().result_int();
}

std::string_view HttpResponse::reason() const {
    // The phrase comes from Beast's table, not from the server's status line; an unlisted code
    // such as 299 gives an empty view.
    const auto known = http::int_to_status(status());
    if (known == http::status::unknown) {
        return {};
    }
    const auto phrase = http::obsolete_reason(known);
    return std::string_view(phrase.data(), phrase.size());
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    const auto& head = m_stream->parser.get();
    // Names match regardless of case, and the first of several equal fields is returned.
    auto it = head.find(beast::string_view(name.data(), name.size()));
    if (it == head.end()) {
        return std::nullopt;
    }
    return std::string(it->value());
}

asio::awaitable<Result<std::optional<std::string>>> HttpResponse::next_chunk() {
    auto reading = piece_on_strand(m_stream);
    co_return co_await limited(m_stream, m_read_timeout, m_deadline, std::move(reading), "read timed out");
}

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
        // Cuts the last piece to fit: with a limit of 20000 and 16384 bytes held, at most 3616 are
        // added.
        body.append(**piece, 0, limit - body.size());
    }
    // The stream is a parameter, not a capture: captures live in the temporary closure, which is
    // gone before the coroutine runs.
    auto closing = m_stream->run([](std::shared_ptr<detail::HttpStream> s) -> asio::awaitable<Ok> {
        s->abort_io();
        s->ended = true;
        co_return Ok{};
    }(m_stream));
    co_await std::move(closing);
    co_return body;
}

std::string status_line(unsigned status) {
    const auto known = http::int_to_status(status);
    if (known == http::status::unknown) {
        return std::to_string(status);
    }
    const auto phrase = http::obsolete_reason(known);
    return fmt::format("{} {}", status, std::string_view(phrase.data(), phrase.size()));
}

}  // namespace halvet::net
