// The listening half of the loopback test servers: 127.0.0.1 on a free port, TLS with a test CA when asked, one
// thread per accepted connection, and a stop that cuts every open connection and joins the threads.
//
//   auto listener = testing::LoopbackListener::start(tls, [this](LoopbackListener& l, tcp::socket s) { serve(l,
//   std::move(s)); });
//   ... listener->port() ... listener->tls_context() ...
//   listener.reset();                                   // stops accepting, cuts connections, joins
//
// Thread-safe.
#pragma once

#include "base/result.h"
#include "testing/test_ca.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace halvet::testing {

class LoopbackListener {
public:
    // Runs on the connection's own thread; returns when the exchange is over. It gets the listener itself, since a
    // connection can arrive before `start` has returned it.
    using Serve = std::function<void(LoopbackListener&, boost::asio::ip::tcp::socket)>;

    static Result<std::unique_ptr<LoopbackListener>> start(bool tls, Serve serve);
    ~LoopbackListener();

    std::uint16_t port() const { return m_port; }
    // The server side of TLS, when started with it.
    boost::asio::ssl::context* tls_context();
    const TestCertificates& certificates() const { return m_certs; }
    // Connections accepted so far.
    std::size_t connection_count() const;

    // Runs `exchange` on the accepted connection: a beast::tcp_stream, or a TLS stream once the server handshake
    // succeeded.
    template <typename Exchange>
    void with_stream(boost::asio::ip::tcp::socket socket, Exchange exchange) {
        namespace beast = boost::beast;
        if (auto* tls = tls_context()) {
            beast::ssl_stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(socket)), *tls);
            boost::system::error_code ec;
            stream.handshake(boost::asio::ssl::stream_base::server, ec);
            if (!ec) {
                exchange(stream);
            }
        } else {
            beast::tcp_stream stream(std::move(socket));
            exchange(stream);
        }
    }

private:
    struct Impl;
    explicit LoopbackListener(std::unique_ptr<Impl> impl);

    std::unique_ptr<Impl> m_impl;
    std::uint16_t m_port = 0;
    TestCertificates m_certs;
};

// ASCII lower case, for header names.
inline std::string lower_ascii(std::string text) {
    for (auto& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

}  // namespace halvet::testing
