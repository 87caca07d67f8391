/*
 * Sends one JSON request over a fresh plain TCP connection and reads the whole response, with
 * every step blocking and the first failure returned under the name of its step.
 */
#include "testing/json_post.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <fmt/format.h>

namespace halvet::testing {

Result<JsonAnswer> post_json(std::uint16_t port, std::string_view target, std::string_view token, std::string body) {
    namespace asio = boost::asio;
    namespace http = boost::beast::http;
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    boost::system::error_code ec;
    socket.connect({asio::ip::make_address_v4("127.0.0.1"), port}, ec);
    if (ec) {
        return err(fmt::format("connect: {}", ec.message()));
    }
    // 11 is how Beast writes HTTP/1.1.
    http::request<http::string_body> request(http::verb::post, std::string(target), 11);
    request.set(http::field::host, fmt::format("127.0.0.1:{}", port));
    request.set(http::field::authorization, fmt::format("Bearer {}", token));
    request.set(http::field::content_type, "application/json");
    request.body() = std::move(body);
    // Derives Content-Length from the body, so it must come after the body is set.
    request.prepare_payload();
    http::write(socket, request, ec);
    if (ec) {
        return err(fmt::format("write: {}", ec.message()));
    }
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(socket, buffer, response, ec);
    if (ec) {
        return err(fmt::format("read: {}", ec.message()));
    }
    // Any status counts as success here: a 500 comes back as an answer, and only transport or
    // parse failures become errors.
    return JsonAnswer{response.result_int(), std::move(response.body())};
}

}  // namespace halvet::testing
