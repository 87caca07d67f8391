#include "testing/ws_loopback_server.h"

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <list>

#include <fmt/format.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace halvet::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using ErrorCode = boost::system::error_code;

namespace {

std::string lower(std::string text) {
    for (auto& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

template <typename Ws>
class PeerImpl final : public WsPeer {
public:
    PeerImpl(Ws& ws, UpgradeRequest request) : m_ws(ws), m_request(std::move(request)) {}

    const UpgradeRequest& request() const override { return m_request; }

    Message read() override {
        Message out;
        beast::flat_buffer buffer;
        ErrorCode ec;
        m_ws.read(buffer, ec);
        if (ec == websocket::error::closed) {
            out.kind = Message::Kind::Closed;
            out.close_code = static_cast<std::uint16_t>(m_ws.reason().code);
            out.close_reason = std::string(m_ws.reason().reason.c_str());
            return out;
        }
        if (ec) {
            return out;
        }
        out.kind = m_ws.got_binary() ? Message::Kind::Binary : Message::Kind::Text;
        out.data = beast::buffers_to_string(buffer.data());
        return out;
    }

    bool send_binary(std::string_view bytes) override { return write(bytes, true); }
    bool send_text(std::string_view text) override { return write(text, false); }

    bool close(std::uint16_t code, std::string_view reason) override {
        websocket::close_reason why;
        if (code != 0) {
            why.code = code;
            why.reason = std::string(reason);
        }
        ErrorCode ec;
        m_ws.close(why, ec);
        return !ec;
    }

    void drop() override {
        ErrorCode ec;
        beast::get_lowest_layer(m_ws).socket().shutdown(tcp::socket::shutdown_both, ec);
    }

private:
    bool write(std::string_view bytes, bool binary) {
        ErrorCode ec;
        m_ws.binary(binary);
        m_ws.write(asio::buffer(bytes.data(), bytes.size()), ec);
        return !ec;
    }

    Ws& m_ws;
    UpgradeRequest m_request;
};

}  // namespace

std::string UpgradeRequest::header(std::string name) const {
    auto it = headers.find(lower(std::move(name)));
    return it == headers.end() ? std::string() : it->second;
}

bool UpgradeRequest::has_header(std::string name) const {
    return headers.contains(lower(std::move(name)));
}

struct WsLoopbackServer::Impl {
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::optional<ssl::context> tls;
    std::thread accept_thread;

    mutable std::mutex mutex;
    std::condition_variable changed;
    bool stopping = false;
    WsScript script;
    UpgradePolicy policy;
    std::deque<UpgradeRequest> requests;
    std::size_t connections = 0;
    std::list<std::thread> threads;
    std::vector<int> open_fds;

    void accept_loop() {
        for (;;) {
            ErrorCode ec;
            tcp::socket socket(io);
            acceptor.accept(socket, ec);
            std::lock_guard lock(mutex);
            if (ec || stopping) {
                return;
            }
            ++connections;
            open_fds.push_back(socket.native_handle());
            threads.emplace_back([this, s = std::move(socket)]() mutable { serve(std::move(s)); });
        }
    }

    void serve(tcp::socket socket) {
        const int fd = socket.native_handle();
        if (tls) {
            beast::ssl_stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(socket)), *tls);
            ErrorCode ec;
            stream.handshake(ssl::stream_base::server, ec);
            if (!ec) {
                serve_http(stream);
            }
        } else {
            beast::tcp_stream stream(std::move(socket));
            serve_http(stream);
        }
        std::lock_guard lock(mutex);
        std::erase(open_fds, fd);
    }

    template <typename Stream>
    void serve_http(Stream& stream) {
        beast::flat_buffer buffer;
        http::request<http::string_body> request;
        ErrorCode ec;
        http::read(stream, buffer, request, ec);
        if (ec) {
            return;
        }
        UpgradeRequest recorded;
        recorded.target = std::string(request.target());
        for (const auto& field : request) {
            recorded.headers[lower(std::string(field.name_string()))] = std::string(field.value());
        }
        UpgradeAnswer answer;
        WsScript run;
        {
            std::lock_guard lock(mutex);
            requests.push_back(recorded);
            answer = policy ? policy(recorded) : UpgradeAnswer{};
            run = script;
        }
        changed.notify_all();
        if (answer.kind == UpgradeAnswer::Kind::Hang) {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return stopping; });
            return;
        }
        if (answer.kind == UpgradeAnswer::Kind::Refuse) {
            http::response<http::string_body> response{static_cast<http::status>(answer.status), request.version()};
            response.set(http::field::content_type, "text/plain");
            response.body() = answer.body;
            response.prepare_payload();
            http::write(stream, response, ec);
            return;
        }
        websocket::stream<Stream&> ws(stream);
        ws.accept(request, ec);
        if (ec) {
            return;
        }
        PeerImpl<websocket::stream<Stream&>> peer(ws, std::move(recorded));
        if (run) {
            run(peer);
        } else {
            while (peer.read().kind == WsPeer::Message::Kind::Binary) {
            }
        }
    }
};

Result<std::unique_ptr<WsLoopbackServer>> WsLoopbackServer::start(Options options) {
    auto impl = std::make_unique<Impl>();
    TestCertificates certs;
    if (options.tls) {
        auto made = make_test_certificates();
        if (!made) {
            return std::unexpected(made.error());
        }
        certs = std::move(*made);
        impl->tls.emplace(ssl::context::tls_server);
        ErrorCode ec;
        impl->tls->use_certificate_chain(asio::buffer(certs.server_cert_pem), ec);
        if (!ec) {
            impl->tls->use_private_key(asio::buffer(certs.server_key_pem), ssl::context::pem, ec);
        }
        if (ec) {
            return errf("loopback server tls: {}", ec.message());
        }
    }
    ErrorCode ec;
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    impl->acceptor.open(endpoint.protocol(), ec);
    if (!ec) {
        impl->acceptor.bind(endpoint, ec);
    }
    if (!ec) {
        impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    }
    if (ec) {
        return errf("loopback server listen: {}", ec.message());
    }
    const auto port = impl->acceptor.local_endpoint().port();
    std::unique_ptr<WsLoopbackServer> server(new WsLoopbackServer(std::move(impl)));
    server->m_port = port;
    server->m_tls = options.tls;
    server->m_certs = std::move(certs);
    Impl* raw = server->m_impl.get();
    raw->accept_thread = std::thread([raw] { raw->accept_loop(); });
    return server;
}

WsLoopbackServer::WsLoopbackServer(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

WsLoopbackServer::~WsLoopbackServer() {
    {
        std::lock_guard lock(m_impl->mutex);
        m_impl->stopping = true;
        ::shutdown(m_impl->acceptor.native_handle(), SHUT_RDWR);
        for (int fd : m_impl->open_fds) {
            ::shutdown(fd, SHUT_RDWR);
        }
    }
    m_impl->changed.notify_all();
    if (m_impl->accept_thread.joinable()) {
        m_impl->accept_thread.join();
    }
    std::list<std::thread> threads;
    {
        std::lock_guard lock(m_impl->mutex);
        threads.swap(m_impl->threads);
    }
    for (auto& thread : threads) {
        thread.join();
    }
}

std::string WsLoopbackServer::url(std::string_view path) const {
    return fmt::format("{}://{}:{}{}", m_tls ? "wss" : "ws", m_tls ? "localhost" : "127.0.0.1", m_port, path);
}

void WsLoopbackServer::set_script(WsScript script) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->script = std::move(script);
}

void WsLoopbackServer::set_upgrade_policy(UpgradePolicy policy) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->policy = std::move(policy);
}

UpgradeRequest WsLoopbackServer::wait_request() {
    std::unique_lock lock(m_impl->mutex);
    m_impl->changed.wait(lock, [&] { return !m_impl->requests.empty(); });
    auto request = std::move(m_impl->requests.front());
    m_impl->requests.pop_front();
    return request;
}

std::size_t WsLoopbackServer::connection_count() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->connections;
}

}  // namespace halvet::testing
