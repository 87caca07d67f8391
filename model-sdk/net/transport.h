// What the WebSocket and HTTP clients share, for net/*.cpp only: URL parsing, the TLS client context, credential
// header names, the end-of-stream test, and a strand on which a cancelled caller closes the connection.
//
//   auto url = detail::parse_url(text, detail::UrlScheme::Http);        // http/https
//   auto context = detail::tls_context(options.tls);                    // system store + extra CA, made once
//   detail::prepare_tls_connection(stream.native_handle(), *url);       // this connection's host, checked
//   T result = co_await stream->run(operation_on_strand(stream));       // cancel the caller: abort_io() runs
#pragma once

#include "base/result.h"
#include "model-sdk/net/websocket.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/system/error_code.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace halvet::net::detail {

enum class UrlScheme : std::uint8_t { WebSocket, Http };

struct ParsedUrl {
    bool tls = false;
    std::string host;
    std::string port;
    std::string target;
    std::string host_header;
};

// ws/wss (UrlScheme::WebSocket) or http/https (UrlScheme::Http). Errors: the parser's text, "unsupported scheme
// \"{}\"", "missing host".
Result<ParsedUrl> parse_url(std::string_view url, UrlScheme schemes);

// Authorization, X-Api-Key, Proxy-Authorization, Cookie (any case).
bool is_credential_header(std::string_view name);

// The process's client context for `options`: trusts the system store plus `options.extra_ca_pem` and verifies the
// peer. Made once per trust and shared, since loading the system store reads the whole certificate bundle; the host
// to verify is each connection's own (prepare_tls_connection). Thread-safe. Errors: "trust store: {}",
// "extra ca: {}".
Result<std::shared_ptr<asio::ssl::context>> tls_context(const TlsOptions& options);

// Names `url`'s host to the server (SNI) and has the handshake verify the certificate against that host name or IP
// address, on this connection only. Errors: "tls: cannot set server name", "tls: cannot set the host to verify".
Result<Ok> prepare_tls_connection(SSL* ssl, const ParsedUrl& url);

// Errors that mean the peer or we ended the connection rather than a fault in what was read.
bool is_end_of_stream(const boost::system::error_code& ec);

// Owns a connection whose operations all run on its strand. Thread-safe through the strand.
class StrandIo : public std::enable_shared_from_this<StrandIo> {
public:
    using Strand = asio::strand<asio::any_io_executor>;

    explicit StrandIo(Strand strand) : m_strand(std::move(strand)) {}
    virtual ~StrandIo() = default;

    Strand& strand() { return m_strand; }

    // Closes the connection so that a pending operation ends with an error; an opening in progress stops at its
    // next step (a resolve is cancelled too). On the strand.
    void abort_io() {
        aborted = true;
        if (resolver) {
            resolver->cancel();
        }
        close_socket();
    }

    // Runs `task` on the strand and returns its result to the caller's executor. Cancelling the caller closes the
    // connection (the task then ends with an error). co_spawn's own cancellation forwarding is not used: in this
    // Boost it can touch the caller's handler after the caller has resumed. A caller already on the strand (a task
    // spawned there) runs `task` in place, with no hop; such a task's operations must bind an empty cancellation slot
    // (the WebSocket sender's do), so that the caller's cancellation still only closes the connection.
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
        // Named results: GCC 12 mishandles non-trivial temporaries inside co_await expressions.
        std::optional<T> result;
        if (m_strand.running_in_this_thread()) {
            T done = co_await std::move(task);
            result.emplace(std::move(done));
        } else {
            auto op = asio::co_spawn(m_strand, std::move(task),
                                     asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
            T done = co_await std::move(op);
            result.emplace(std::move(done));
        }
        if (slot.is_connected()) {
            slot.clear();
        }
        co_return std::move(*result);
    }

    bool aborted = false;                               // abort_io() was called
    std::shared_ptr<asio::ip::tcp::resolver> resolver;  // while opening

protected:
    virtual void close_socket() = 0;

private:
    Strand m_strand;
};

// A plain or a TLS stream over TCP, made on a strand; the TLS context lives as long as the stream.
template <typename Plain, typename Tls>
class PlainOrTls {
public:
    void make_plain(StrandIo::Strand& strand) { m_stream.template emplace<1>(std::make_unique<Plain>(strand)); }
    void make_tls(StrandIo::Strand& strand, std::shared_ptr<asio::ssl::context> context) {
        m_context = std::move(context);
        m_stream.template emplace<2>(std::make_unique<Tls>(strand, *m_context));
    }
    Plain* plain() {
        auto* p = std::get_if<1>(&m_stream);
        return p ? p->get() : nullptr;
    }
    Tls* tls() {
        auto* p = std::get_if<2>(&m_stream);
        return p ? p->get() : nullptr;
    }
    void close_socket() {
        boost::system::error_code ignored;
        if (auto* p = plain()) {
            boost::beast::get_lowest_layer(*p).socket().close(ignored);
        } else if (auto* t = tls()) {
            boost::beast::get_lowest_layer(*t).socket().close(ignored);
        }
    }

private:
    std::shared_ptr<asio::ssl::context> m_context;
    std::variant<std::monostate, std::unique_ptr<Plain>, std::unique_ptr<Tls>> m_stream;
};

}  // namespace halvet::net::detail
