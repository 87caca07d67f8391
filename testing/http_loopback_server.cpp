/*
 * Runs scripted HTTP exchanges for tests, one request per connection. The listener passes each
 * accepted socket to `serve`, which wraps it as a plain or TLS stream; `exchange` then reads the
 * request, records it, takes an answer and runs it against a `PeerImpl`. Every answer is a script
 * by then, since a plain reply goes through `replay` when it is pushed. The connection threads and
 * the test thread share the queues and the counter in `Impl` under one mutex. An answer must be
 * pushed before its request has been read, because `exchange` does not wait for one.
 */
#include "testing/http_loopback_server.h"

#include "testing/loopback_listener.h"
#include "testing/wait_limit.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <thread>
#include <variant>

#include <sys/socket.h>

namespace halvet::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using ErrorCode = boost::system::error_code;

namespace {

// Written once for plain and TLS streams. It refers to the stream without owning it, so a script
// must not keep the peer after it returns.
template <typename Stream>
class PeerImpl final : public HttpPeer {
public:
    PeerImpl(Stream& stream, HttpRequestRecord request) : m_stream(stream), m_request(std::move(request)) {}

    const HttpRequestRecord& request() const override { return m_request; }

    bool send(std::string_view bytes) override {
        ErrorCode ec;
        // Writes until all bytes are out or an error occurs. Success means the local stack took
        // them, not that the client has read them.
        asio::write(m_stream, asio::buffer(bytes.data(), bytes.size()), ec);
        return !ec;
    }

    void wait_closed() override {
        char sink[4096];
        for (;;) {
            ErrorCode ec;
            // End of stream arrives as an error too, so any error ends the wait. Whatever the
            // client sends meanwhile is discarded.
            m_stream.read_some(asio::buffer(sink), ec);
            if (ec) {
                return;
            }
        }
    }

    void abort() override {
        auto& socket = beast::get_lowest_layer(m_stream).socket();
        ErrorCode ec;
        // Zero linger makes the close send a reset instead of an orderly end, so it must be set
        // before the close. Working on the lowest layer also skips the TLS close_notify.
        socket.set_option(asio::socket_base::linger(true, 0), ec);
        socket.close(ec);
    }

    // A TLS close_notify, answered by the client closing the connection; then the TCP send side.
    void end_sending() override {
        ErrorCode ec;
        // Chosen at compile time, since a plain `tcp_stream` has no TLS shutdown to call. Its
        // result is not looked at: the TCP side is shut in either case.
        if constexpr (!std::is_same_v<Stream, beast::tcp_stream>) {
            m_stream.shutdown(ec);
        }
        // Closes one direction only, so `wait_closed` can still read until the client closes its
        // own.
        beast::get_lowest_layer(m_stream).socket().shutdown(tcp::socket::shutdown_send, ec);
    }

private:
    Stream& m_stream;
    HttpRequestRecord m_request;
};

using Answer = std::variant<HttpReply, HttpScript>;

}  // namespace

std::string HttpRequestRecord::header(std::string name) const {
    // `exchange` stores names in lower case, so "Content-Type" is looked up as "content-type". An
    // absent header and an empty one both give an empty string; `has_header` tells them apart.
    auto it = headers.find(lower_ascii(std::move(name)));
    return it == headers.end() ? std::string() : it->second;
}

bool HttpRequestRecord::has_header(std::string name) const {
    return headers.contains(lower_ascii(std::move(name)));
}

// Piece boundaries are kept up to the sends, so a test can split an event at any byte. Status and
// framing stay at their defaults.
HttpReply HttpReply::sse(std::vector<std::string> pieces, End end) {
    HttpReply reply;
    reply.headers = {{"Content-Type", "text/event-stream"}};
    reply.pieces = std::move(pieces);
    reply.end = end;
    return reply;
}

HttpReply HttpReply::with_status(unsigned code, std::string body) {
    HttpReply reply;
    reply.status = code;
    reply.headers = {{"Content-Type", "application/json"}};
    reply.framing = Framing::Length;
    reply.pieces = {std::move(body)};
    return reply;
}

HttpScript replay(HttpReply reply) {
    // The script owns the reply, so it can run on a connection thread long after the caller's copy
    // is gone. It stops at the first send that fails.
    return [reply = std::move(reply)](HttpPeer& peer) {
        using Framing = HttpReply::Framing;
        std::string head = fmt::format("HTTP/1.1 {} {}\r\n", reply.status, reply.reason);
        for (const auto& [name, value] : reply.headers) {
            head += fmt::format("{}: {}\r\n", name, value);
        }
        if (reply.framing == Framing::Chunked) {
            head += "Transfer-Encoding: chunked\r\n";
        } else if (reply.framing == Framing::Length) {
            // The length covers all pieces together: pieces of 3 and 4 bytes give "Content-Length:
            // 7".
            std::size_t length = 0;
            for (const auto& piece : reply.pieces) {
                length += piece.size();
            }
            head += fmt::format("Content-Length: {}\r\n", length);
        } else {
            head += "Connection: close\r\n";
        }
        head += "\r\n";
        if (!peer.send(head)) {
            return;
        }
        for (const auto& piece : reply.pieces) {
            if (piece.empty()) {
                continue;  // an empty chunk would end a chunked body
            }
            // A chunk is its size in hexadecimal, a line break, the data and another line break: a
            // piece of 26 bytes starts with "1a".
            const std::string framed =
                reply.framing == Framing::Chunked ? fmt::format("{:x}\r\n{}\r\n", piece.size(), piece) : piece;
            if (!peer.send(framed)) {
                return;
            }
        }
        // Abort and Stall return before the terminating chunk is sent, so a client reading a
        // chunked body sees it as incomplete.
        switch (reply.end) {
            case HttpReply::End::Abort:
                peer.abort();
                return;
            case HttpReply::End::Stall:
                peer.wait_closed();
                return;
            case HttpReply::End::Finish:
                if (reply.framing == Framing::Chunked && !peer.send("0\r\n\r\n")) {
                    return;
                }
                break;
        }
        // With neither a length nor chunks, the end of the stream is the only sign that the body
        // is complete.
        if (reply.framing == Framing::Close) {
            peer.end_sending();
        }
        // Holds the connection until the client closes it, so a client that keeps connections
        // alive delays the count in `finished`.
        peer.wait_closed();
    };
}

struct HttpLoopbackServer::Impl {
    std::unique_ptr<LoopbackListener> listener;
    // Set before the listener starts and called on connection threads without the mutex, so the
    // function must bear concurrent calls.
    std::function<std::chrono::milliseconds()> now;

    mutable std::mutex mutex;
    // Signalled after a request is recorded and after a connection ends; waiters must recheck
    // their own condition.
    std::condition_variable changed;
    std::deque<HttpScript> answers;
    std::deque<HttpRequestRecord> untaken;
    std::vector<HttpRequestRecord> all;
    std::size_t finished = 0;

    void serve(LoopbackListener& listener, tcp::socket socket) {
        listener.with_stream(std::move(socket), [this](auto& stream) { exchange(stream); });
        {
            std::lock_guard lock(mutex);
            // Counts every connection whose `with_stream` returned, including those with a failed
            // TLS handshake or an unreadable request.
            ++finished;
        }
        changed.notify_all();
    }

    template <typename Stream>
    void exchange(Stream& stream) {
        beast::flat_buffer buffer;
        http::request<http::string_body> request;
        ErrorCode ec;
        http::read(stream, buffer, request, ec);
        // A connection that ends before a whole request has arrived leaves no record and uses up
        // no answer.
        if (ec) {
            return;
        }
        HttpRequestRecord recorded;
        recorded.method = std::string(request.method_string());
        recorded.target = std::string(request.target());
        for (const auto& field : request) {
            // When a header is repeated, the last value replaces the earlier ones.
            recorded.headers[lower_ascii(std::string(field.name_string()))] = std::string(field.value());
        }
        recorded.body = std::move(request.body());
        recorded.at = now ? now() : std::chrono::milliseconds(0);
        HttpScript script;
        {
            // Recording and taking the answer share one lock, so when connections race, the order
            // in `all` still matches the order in which answers are handed out.
            std::lock_guard lock(mutex);
            untaken.push_back(recorded);
            all.push_back(recorded);
            if (!answers.empty()) {
                script = std::move(answers.front());
                answers.pop_front();
            }
        }
        // Signalled before the script runs, so `wait_request` can return while the answer is still
        // being sent or is blocked.
        changed.notify_all();
        // An empty function means the queue had nothing to give. The script runs outside the lock,
        // so it may block without holding up other connections.
        if (!script) {
            script = replay(HttpReply::with_status(500, "no scripted reply"));
        }
        PeerImpl<Stream> peer(stream, std::move(recorded));
        script(peer);
    }
};

Result<std::unique_ptr<HttpLoopbackServer>> HttpLoopbackServer::start(Options options) {
    auto impl = std::make_unique<Impl>();
    impl->now = std::move(options.now);
    Impl* raw = impl.get();
    std::unique_ptr<HttpLoopbackServer> server(new HttpLoopbackServer(std::move(impl)));
    // A connection can be served before this call returns, so `now` is already set and the
    // callback uses the listener it is given, not `raw->listener`. `raw` stays valid because
    // moving the `unique_ptr` does not move the `Impl`.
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

HttpLoopbackServer::HttpLoopbackServer(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

HttpLoopbackServer::~HttpLoopbackServer() {
    // Joins the connection threads while the mutex and queues they use still exist. Left to member
    // order, the listener would go last, since it is declared first.
    m_impl->listener.reset();
}

std::string HttpLoopbackServer::url(std::string_view path) const {
    return fmt::format("{}://127.0.0.1:{}{}", m_tls ? "https" : "http", m_port, path);
}

void HttpLoopbackServer::push(HttpReply reply) {
    push(replay(std::move(reply)));
}

void HttpLoopbackServer::push(HttpScript script) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->answers.push_back(std::move(script));
}

HttpRequestRecord HttpLoopbackServer::wait_request() {
    std::unique_lock lock(m_impl->mutex);
    // The predicate is tested first, so a request that has already arrived is returned without
    // waiting.
    if (!m_impl->changed.wait_for(lock, kWaitLimit, [&] { return !m_impl->untaken.empty(); })) {
        ADD_FAILURE() << "wait_request: no request within " << kWaitLimit.count() << " s";
        return {};
    }
    auto request = std::move(m_impl->untaken.front());
    m_impl->untaken.pop_front();
    return request;
}

std::vector<HttpRequestRecord> HttpLoopbackServer::requests() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->all;
}

std::size_t HttpLoopbackServer::finished() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->finished;
}

bool pump_until(rt::TestRuntime& runtime, const std::function<bool()>& done) {
    const auto give_up = std::chrono::steady_clock::now() + kWaitLimit;
    rt::Runtime& rt = runtime.runtime();
    for (;;) {
        // Runs handlers made ready by the last network event before the condition is tested. The
        // condition is also tested before the deadline, so one that holds late still succeeds.
        runtime.settle();
        if (done()) {
            runtime.settle();
            return true;
        }
        if (std::chrono::steady_clock::now() > give_up) {
            ADD_FAILURE() << "pump_until: the condition did not hold within " << kWaitLimit.count() << " s";
            return false;
        }
        // Waits for the next network event (or a short while) on the test thread.
        rt::detail::CurrentRuntime current(&rt);
        // A stopped context returns from `run_one_for` at once until it is restarted, which would
        // turn this loop into a busy one.
        if (rt.context().stopped()) {
            rt.context().restart();
        }
        // The short limit lets `done` notice changes made by server threads, which post no event
        // to this context.
        rt.context().run_one_for(std::chrono::milliseconds(5));
    }
}

}  // namespace halvet::testing
