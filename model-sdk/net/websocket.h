// WebSocket client on Beast + OpenSSL: ws and wss URLs, custom request headers, one time limit for connect + TLS +
// upgrade, the status and body of a refused upgrade, and independent send and receive halves.
//
//   auto conn = co_await net::ws_connect(executor, "wss://host/path", {.headers = {{"X-Api-Key", key}}});
//   if (!conn) { if (conn.error().kind == net::WsConnectError::Kind::Rejected) { ... conn.error().status ... } }
//   auto [tx, rx] = std::move(*conn).split();
//   co_await tx.send_binary(bytes);                      // writer task
//   net::WsIncoming in = co_await rx.receive();          // reader task: message, close frame, end or error
//
// TLS trusts the system store (plus `tls.extra_ca_pem`, for test peers), sends SNI and verifies the host name.
#pragma once

#include "base/result.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvet::net {

namespace asio = boost::asio;

struct HttpHeader {
    std::string name;
    std::string value;
};

struct TlsOptions {
    // PEM certificates trusted in addition to the system store.
    std::string extra_ca_pem;
};

struct WsConnectOptions {
    std::vector<HttpHeader> headers;
    // One limit for name resolution, TCP connect, TLS handshake and the upgrade.
    std::chrono::milliseconds timeout{10000};
    TlsOptions tls;
};

// A refused upgrade keeps at most this much of the response body.
inline constexpr std::size_t kMaxRejectedBodyBytes = 512;

struct WsConnectError {
    enum class Kind : std::uint8_t {
        InvalidUrl,
        BadHeader,
        Timeout,
        Rejected,  // the server answered the upgrade with another HTTP status
        Failed,
    };
    Kind kind = Kind::Failed;
    std::string text;
    unsigned status = 0;  // Rejected: the HTTP status
    std::string body;     // Rejected: the response body, lossily decoded and cut to kMaxRejectedBodyBytes
};

struct WsCloseFrame {
    std::uint16_t code = 0;  // 0: no status
    std::string reason;
};

// What one receive yields.
struct WsIncoming {
    enum class Kind : std::uint8_t {
        Binary,
        Text,
        Closed,  // the peer sent a close frame (`close`)
        Ended,   // the connection ended without a close frame
        Error,   // `text` holds the cause
    };
    Kind kind = Kind::Ended;
    std::string data;  // Binary/Text payload; Error text
    WsCloseFrame close;
};

// "code 1000, reason bye" / "none".
std::string describe_close(const WsCloseFrame& frame);

// Checks that header names are tokens and values hold no control characters other than tab.
// Error: "{name}" of the first offending header.
Result<Ok> check_headers(std::span<const HttpHeader> headers);

// The header list for debug output, with credentials replaced by "<redacted>".
std::string redacted_headers(std::span<const HttpHeader> headers);

namespace detail {
class WsStream;
}

// Thread-safe: each send completes before the next may start on this handle (one writer task).
class WsSender {
public:
    explicit WsSender(std::shared_ptr<detail::WsStream> stream) : m_stream(std::move(stream)) {}

    asio::awaitable<Result<Ok>> send_binary(std::span<const std::uint8_t> bytes);
    asio::awaitable<Result<Ok>> send_text(std::string_view text);
    // Sends a close frame (code 0: no status) and waits for the peer's answer or the end of the connection.
    asio::awaitable<Result<Ok>> close(WsCloseFrame frame = {});

    // The connection's strand. A writer task spawned on it (rt::spawn_on) sends without a hop per message.
    asio::any_io_executor strand() const;

private:
    std::shared_ptr<detail::WsStream> m_stream;
};

// One reader task at a time.
class WsReceiver {
public:
    explicit WsReceiver(std::shared_ptr<detail::WsStream> stream) : m_stream(std::move(stream)) {}

    // Pings and pongs are answered and skipped. After Closed, Ended or Error every further call returns Ended.
    asio::awaitable<WsIncoming> receive();

private:
    std::shared_ptr<detail::WsStream> m_stream;
};

// An open connection (empty when default-constructed). One task at a time until split.
class WsConnection {
public:
    WsConnection() = default;
    explicit WsConnection(std::shared_ptr<detail::WsStream> stream) : m_stream(std::move(stream)) {}

    WsSender sender() const { return WsSender(m_stream); }
    WsReceiver receiver() const { return WsReceiver(m_stream); }
    std::pair<WsSender, WsReceiver> split() && { return {WsSender(m_stream), WsReceiver(m_stream)}; }

private:
    std::shared_ptr<detail::WsStream> m_stream;
};

// Installs OpenSSL's process-wide state once; later calls do nothing. Safe from any thread.
void install_crypto_provider_once();

// Opens a WebSocket connection. The stream's operations run on a strand of `executor`.
asio::awaitable<Expected<WsConnection, WsConnectError>> ws_connect(asio::any_io_executor executor, std::string url,
                                                                   WsConnectOptions options);

// ws_connect whose limit also runs on the clock of the runtime that owns `executor`, so a virtual clock drives it in
// tests; running out gives a Timeout error like the stream's own timer.
asio::awaitable<Expected<WsConnection, WsConnectError>> ws_connect_timed(asio::any_io_executor executor,
                                                                         std::string url, WsConnectOptions options);

}  // namespace halvet::net
