/*
 * Answers WebSocket upgrades on loopback for a test and hands each accepted connection to a
 * script. The listener passes each socket to serve, which wraps it as a plain or TLS stream;
 * serve_http then reads the upgrade request, queues it for wait_request and refuses, hangs or
 * accepts as the policy says. Script, policy, request queue and stop flag are shared between the
 * test's thread and the connections under one mutex, with one condition variable for both new
 * requests and stopping.
 */
#include "testing/ws_loopback_server.h"

#include "testing/loopback_listener.h"
#include "testing/wait_limit.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <list>

#include <sys/socket.h>

namespace halvet::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using ErrorCode = boost::system::error_code;

namespace {

// A template because the ws and wss streams differ in type. It only refers to the stream, which
// lives in serve_http's frame, so a script must not keep the peer after it returns.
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
        // Any failure other than a close frame, such as a cut connection, leaves the default kind,
        // Ended.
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
        // With code 0 the reason is dropped too: close(0, "bye") sends an empty close frame.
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
        // Shuts down the TCP socket beneath any TLS layer, so the client sees neither a close
        // frame nor a TLS goodbye.
        beast::get_lowest_layer(m_ws).socket().shutdown(tcp::socket::shutdown_both, ec);
    }

private:
    bool write(std::string_view bytes, bool binary) {
        ErrorCode ec;
        // The text or binary choice sticks to the stream, so it is set before each write.
        m_ws.binary(binary);
        m_ws.write(asio::buffer(bytes.data(), bytes.size()), ec);
        return !ec;
    }

    Ws& m_ws;
    UpgradeRequest m_request;
};

}  // namespace

std::string UpgradeRequest::header(std::string name) const {
    auto it = headers.find(lower_ascii(std::move(name)));
    return it == headers.end() ? std::string() : it->second;
}

bool UpgradeRequest::has_header(std::string name) const {
    return headers.contains(lower_ascii(std::move(name)));
}

struct WsLoopbackServer::Impl {
    std::unique_ptr<LoopbackListener> listener;

    mutable std::mutex mutex;
    std::condition_variable changed;
    bool stopping = false;
    WsScript script;
    UpgradePolicy policy;
    std::deque<UpgradeRequest> requests;

    void serve(LoopbackListener& listener, tcp::socket socket) {
        listener.with_stream(std::move(socket), [this](auto& stream) { serve_http(stream); });
    }

    template <typename Stream>
    void serve_http(Stream& stream) {
        beast::flat_buffer buffer;
        http::request<http::string_body> request;
        ErrorCode ec;
        http::read(stream, buffer, request, ec);
        // A request that cannot be read is not recorded, so wait_request keeps waiting.
        if (ec) {
            return;
        }
        UpgradeRequest recorded;
        recorded.target = std::string(request.target());
        for (const auto& field : request) {
            // A repeated header keeps its last value.
            recorded.headers[lower_ascii(std::string(field.name_string()))] = std::string(field.value());
        }
        UpgradeAnswer answer;
        WsScript run;
        {
            // The policy runs with the mutex held, so it must not call wait_request or the
            // setters, which would deadlock. The script is copied and runs unlocked; a later
            // set_script affects only connections that have not reached this point.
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
            // Sets Content-Length from the body, for example 6 for "denied", so the client knows
            // where it ends.
            response.prepare_payload();
            http::write(stream, response, ec);
            return;
        }
        websocket::stream<Stream&> ws(stream);
        // The request was already consumed from the stream to record it, so it is passed in rather
        // than read again.
        ws.accept(request, ec);
        if (ec) {
            return;
        }
        PeerImpl<websocket::stream<Stream&>> peer(ws, std::move(recorded));
        if (run) {
            run(peer);
        } else {
            // Without a script, binary messages are drained; a text message, a close or an error
            // ends the connection.
            while (peer.read().kind == WsPeer::Message::Kind::Binary) {
            }
        }
    }
};

Result<std::unique_ptr<WsLoopbackServer>> WsLoopbackServer::start(Options options) {
    auto impl = std::make_unique<Impl>();
    Impl* raw = impl.get();
    std::unique_ptr<WsLoopbackServer> server(new WsLoopbackServer(std::move(impl)));
    // The callback uses the listener it is given, since raw->listener is assigned only after start
    // returns.
    auto listener = LoopbackListener::start(
        options.tls, [raw](LoopbackListener& on, tcp::socket socket) { raw->serve(on, std::move(socket)); });
    if (!listener) {
        return std::unexpected(listener.error());
    }
    raw->listener = std::move(*listener);
    server->m_port = raw->listener->port();
    server->m_tls = options.tls;
    server->m_certs = raw->listener->certificates();
    return server;
}

WsLoopbackServer::WsLoopbackServer(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

WsLoopbackServer::~WsLoopbackServer() {
    {
        std::lock_guard lock(m_impl->mutex);
        m_impl->stopping = true;
    }
    m_impl->changed.notify_all();
    // The listener is the first member and would otherwise be destroyed last, after the mutex and
    // condition variable its connections use. Stopping is set beforehand so that hung connections
    // can finish.
    m_impl->listener.reset();
}

std::string WsLoopbackServer::url(std::string_view path) const {
    return fmt::format("{}://127.0.0.1:{}{}", m_tls ? "wss" : "ws", m_port, path);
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
    // The predicate also catches a request queued before this call, whose notification has already
    // passed.
    if (!m_impl->changed.wait_for(lock, kWaitLimit, [&] { return !m_impl->requests.empty(); })) {
        ADD_FAILURE() << "wait_request: no upgrade request within " << kWaitLimit.count() << " s";
        return {};
    }
    auto request = std::move(m_impl->requests.front());
    m_impl->requests.pop_front();
    return request;
}

std::size_t WsLoopbackServer::connection_count() const {
    return m_impl->listener->connection_count();
}

}  // namespace halvet::testing
