/*
 * Plays a blocking HTTP client over a plain loopback TCP socket. browse chains the three steps:
 * preconnect opens the socket and sets its receive timeout, send_request writes the whole request,
 * and read_answer collects bytes until the server ends the connection. The first step to fail ends
 * the exchange and its error is passed on. The steps also work separately, so a test can hold a
 * connection idle before using it.
 */
#include "testing/fake_browser.h"

#include "testing/wait_limit.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace halvet::testing {

Result<fd::UniqueFd> preconnect(std::uint16_t port) {
    fd::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket) {
        return errf("socket: {}", std::strerror(errno));
    }
    // A server that never answers fails the read instead of holding the test.
    const timeval limit{.tv_sec = kWaitLimit.count(), .tv_usec = 0};
    // The timeout stays with the socket, so read_answer relies on it being set here. It bounds
    // each recv, not the whole answer: a server that keeps sending bytes restarts the wait.
    if (::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit)) != 0) {
        return errf("setsockopt: {}", std::strerror(errno));
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        return errf("connect: {}", std::strerror(errno));
    }
    return socket;
}

Result<Ok> send_request(const fd::UniqueFd& socket, std::uint16_t port, std::string_view first_line) {
    const std::string request = fmt::format("{}\r\nHost: 127.0.0.1:{}\r\nAccept: */*\r\n\r\n", first_line, port);
    for (std::size_t sent = 0; sent < request.size();) {
        // send may take only part of the request, so the loop resumes at `sent`. MSG_NOSIGNAL
        // turns a write to a closed connection into an EPIPE error instead of a SIGPIPE that would
        // end the test program.
        const ssize_t n = ::send(socket.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            return errf("send: {}", std::strerror(errno));
        }
        sent += static_cast<std::size_t>(n);
    }
    return Ok{};
}

Result<std::string> read_answer(const fd::UniqueFd& socket) {
    std::string answer;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(socket.get(), buffer, sizeof(buffer), 0);
        if (n == 0) {
            return answer;
        }
        if (n < 0) {
            // A server that closes without reading everything resets the connection.
            if (errno == ECONNRESET) {
                // The bytes received before the reset still count as the answer, possibly none.
                return answer;
            }
            // This is how the receive timeout shows up; bytes already read are dropped in favour
            // of the error.
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                return errf("recv: no answer within {} s", kWaitLimit.count());
            }
            return errf("recv: {}", std::strerror(errno));
        }
        answer.append(buffer, static_cast<std::size_t>(n));
    }
}

Result<std::string> browse(std::uint16_t port, std::string_view first_line) {
    auto socket = preconnect(port);
    if (!socket) {
        return err(std::move(socket.error()));
    }
    if (auto sent = send_request(*socket, port, first_line); !sent) {
        return err(std::move(sent.error()));
    }
    return read_answer(*socket);
}

}  // namespace halvet::testing
