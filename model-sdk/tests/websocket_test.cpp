/*
 * Tests the WebSocket client against a loopback server whose script plays the peer. IoThread runs
 * the client's coroutines on its own thread, while the test thread blocks on their futures.
 * WebSocketTest starts one server per test and runs each test over both ws and wss. A test
 * installs its script or upgrade policy before it connects, then uses the sender and receiver
 * halves of the connection. The WebSocketCheckTest cases need no such fixture and cover what is
 * refused before or during connecting.
 */
#include "model-sdk/net/websocket.h"

#include "base/result.h"
#include "testing/ws_loopback_server.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

namespace halvet::net {
namespace {

using testing::UpgradeAnswer;
using testing::WsLoopbackServer;
using testing::WsPeer;

// Runs coroutines on a private io_context thread and waits for their results.
class IoThread {
public:
    // The work guard keeps run() from returning while no coroutine is queued. Without it the
    // thread could end before the first task arrives.
    IoThread() : m_work(m_io.get_executor()), m_thread([this] { m_io.run(); }) {}
    // Dropping the guard lets run() return once the remaining work is done, and join waits for
    // that. A coroutine that never finishes would therefore block here.
    ~IoThread() {
        m_work.reset();
        m_thread.join();
    }
    template <typename T>
    T run(asio::awaitable<T> task) {
        // get() blocks the caller and rethrows an exception from the coroutine. Calling run from
        // the io thread itself would deadlock, since that thread has to make the progress.
        return asio::co_spawn(m_io, std::move(task), asio::use_future).get();
    }
    asio::any_io_executor executor() { return m_io.get_executor(); }

private:
    // Members are built in this order, so the context and the guard exist before the thread starts
    // to use them.
    asio::io_context m_io;
    asio::executor_work_guard<asio::io_context::executor_type> m_work;
    std::thread m_thread;
};

struct Mode {
    bool tls = false;
};

class WebSocketTest : public ::testing::TestWithParam<Mode> {
protected:
    void SetUp() override {
        auto started = WsLoopbackServer::start({.tls = GetParam().tls});
        ASSERT_TRUE(started) << started.error();
        server = std::move(*started);
    }

    Expected<WsConnection, WsConnectError> connect(WsConnectOptions options) {
        // The server's own CA is added to the trusted ones, so the handshake succeeds in wss mode.
        // UntrustedCertificateIsRefused leaves this out to get the opposite result.
        options.tls.extra_ca_pem = server->ca_pem();
        return io.run(ws_connect(io.executor(), server->url("/v2/translate?x=1"), std::move(options)));
    }

    // Members are destroyed in reverse order, so the server goes first and the io thread is joined
    // after it.
    IoThread io;
    std::unique_ptr<WsLoopbackServer> server;
};

TEST_P(WebSocketTest, HeadersFramesAndServerClose) {
    server->set_script([](WsPeer& peer) {
        auto first = peer.read();
        peer.send_binary(first.data + "!");
        auto second = peer.read();
        peer.send_text("text:" + second.data);
        peer.close(1000, "bye");
    });
    auto conn = connect({.headers = {{"X-Api-Key", "k1"}, {"X-Api-Connect-Id", "c-1"}}});
    ASSERT_TRUE(conn) << conn.error().text;
    auto request = server->wait_request();
    EXPECT_EQ(request.target, "/v2/translate?x=1");
    EXPECT_EQ(request.header("x-api-key"), "k1");
    EXPECT_EQ(request.header("X-Api-Connect-Id"), "c-1");

    auto [tx, rx] = std::move(*conn).split();
    // The bytes 0 and 255 show that binary data is neither cut at a zero nor checked as text.
    const std::vector<std::uint8_t> payload = {0, 1, 2, 255};
    ASSERT_TRUE(io.run(tx.send_binary(payload)));
    auto in = io.run(rx.receive());
    EXPECT_EQ(in.kind, WsIncoming::Kind::Binary);
    // The explicit length is needed because the literal starts with a zero byte: four payload
    // bytes plus the "!" added by the peer.
    EXPECT_EQ(in.data, std::string("\x00\x01\x02\xff!", 5));
    ASSERT_TRUE(io.run(tx.send_text("hi")));
    in = io.run(rx.receive());
    EXPECT_EQ(in.kind, WsIncoming::Kind::Text);
    EXPECT_EQ(in.data, "text:hi");
    in = io.run(rx.receive());
    EXPECT_EQ(in.kind, WsIncoming::Kind::Closed);
    EXPECT_EQ(in.close.code, 1000);
    EXPECT_EQ(in.close.reason, "bye");
    EXPECT_EQ(describe_close(in.close), "code 1000, reason \"bye\"");
    // The close frame is reported once, with its code and reason. A further receive gives Ended.
    EXPECT_EQ(io.run(rx.receive()).kind, WsIncoming::Kind::Ended);
}

TEST_P(WebSocketTest, ClientCloseWithoutStatusReachesPeerWhileReadPending) {
    std::promise<WsPeer::Message> seen;
    server->set_script([&](WsPeer& peer) { seen.set_value(peer.read()); });
    auto conn = connect({});
    ASSERT_TRUE(conn) << conn.error().text;
    auto [tx, rx] = std::move(*conn).split();
    // The read is spawned without waiting for it, so that it is outstanding when close is sent.
    // Running it through io.run would block here, as the peer sends no message.
    auto pending = asio::co_spawn(io.executor(), rx.receive(), asio::use_future);
    ASSERT_TRUE(io.run(tx.close()));
    auto peer_saw = seen.get_future().get();
    EXPECT_EQ(peer_saw.kind, WsPeer::Message::Kind::Closed);
    // The client gives no status when it closes, and the peer reports that as 0.
    EXPECT_EQ(peer_saw.close_code, 0);
    // The close handshake consumes the answer; the pending read sees the end of the stream.
    EXPECT_EQ(pending.get().kind, WsIncoming::Kind::Ended);
}

TEST_P(WebSocketTest, DroppedConnectionEndsWithoutCloseFrame) {
    server->set_script([](WsPeer& peer) {
        peer.send_binary("x");
        peer.drop();
    });
    auto conn = connect({});
    ASSERT_TRUE(conn) << conn.error().text;
    auto rx = conn->receiver();
    EXPECT_EQ(io.run(rx.receive()).kind, WsIncoming::Kind::Binary);
    // Without a close frame there is no code or reason to report, so the result is Ended and not
    // Closed.
    EXPECT_EQ(io.run(rx.receive()).kind, WsIncoming::Kind::Ended);
}

TEST_P(WebSocketTest, RefusedUpgradeGivesStatusAndTruncatedLossyBody) {
    std::string body(2000, 'a');
    // 0xff can never occur in valid UTF-8, so this byte has to be replaced when the body is turned
    // into text.
    body[0] = '\xff';
    server->set_upgrade_policy([&](const testing::UpgradeRequest&) {
        return UpgradeAnswer{UpgradeAnswer::Kind::Refuse, 401, body};
    });
    auto conn = connect({});
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error().kind, WsConnectError::Kind::Rejected);
    EXPECT_EQ(conn.error().status, 401u);
    // The cut is made on the raw bytes before the replacement. One bad byte and
    // kMaxRejectedBodyBytes - 1 letters are kept, and the bad byte then grows to the three bytes
    // of U+FFFD.
    EXPECT_EQ(conn.error().body, "\xEF\xBF\xBD" + std::string(kMaxRejectedBodyBytes - 1, 'a'));
}

TEST_P(WebSocketTest, OneLimitCoversTheWholeOpening) {
    // The policy runs once the upgrade request has arrived, so the connection itself, and in wss
    // mode the TLS handshake, has already succeeded. The limit must still be running at that
    // point.
    server->set_upgrade_policy([](const testing::UpgradeRequest&) {
        return UpgradeAnswer{UpgradeAnswer::Kind::Hang, 0, {}};
    });
    auto conn = connect({.timeout = std::chrono::milliseconds(150)});
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error().kind, WsConnectError::Kind::Timeout);
}

// The expected text of message `i` of send_numbered.
std::string numbered_message(std::size_t i) {
    // The length differs for each message, so a mixed-up or cut message cannot match. Message 0 is
    // "m0", and message 19 is "m19" followed by 18943 letters.
    return "m" + std::to_string(i) + std::string(i * 997, 'x');
}

// Sends `count` numbered messages of growing size, then a close frame; one result per send.
asio::awaitable<std::vector<bool>> send_numbered(WsSender tx, std::size_t count) {
    std::vector<bool> results;
    for (std::size_t i = 0; i < count; ++i) {
        // The text is a named local, so it lives in the coroutine frame until the send has
        // finished.
        const std::string text = numbered_message(i);
        auto sending = tx.send_text(text);
        const Result<Ok> sent = co_await std::move(sending);
        results.push_back(sent.has_value());
    }
    auto closing = tx.close();
    const Result<Ok> closed = co_await std::move(closing);
    results.push_back(closed.has_value());
    co_return results;
}

// Far more than the socket buffers hold, so the write waits for the peer; `started` is set just before it.
asio::awaitable<bool> send_more_than_buffered(WsSender tx, std::promise<void>& started) {
    // This is 32 MiB. The string stays in the frame for as long as the write is waiting.
    const std::string big(std::size_t{32} << 20, 'x');
    started.set_value();
    auto sending = tx.send_text(big);
    const Result<Ok> sent = co_await std::move(sending);
    co_return sent.has_value();
}

// A task spawned on the connection's strand sends in place, without a hop per message: the messages still arrive
// whole and in order, and a close frame ends them as before.
TEST_P(WebSocketTest, SendsFromTheConnectionsStrandArriveInOrder) {
    std::promise<std::vector<std::string>> seen;
    server->set_script([&](WsPeer& peer) {
        std::vector<std::string> got;
        // The loop also stops on Ended, so a connection lost without a close frame still fulfils
        // the promise and the test fails on the count instead of hanging.
        for (auto m = peer.read(); m.kind != WsPeer::Message::Kind::Closed && m.kind != WsPeer::Message::Kind::Ended;
             m = peer.read()) {
            got.push_back(m.data);
        }
        seen.set_value(std::move(got));
    });
    auto conn = connect({});
    ASSERT_TRUE(conn) << conn.error().text;
    auto tx = conn->sender();
    const std::vector<bool> results = asio::co_spawn(tx.strand(), send_numbered(tx, 20), asio::use_future).get();
    // Twenty sends and the final close give 21 results.
    EXPECT_EQ(results, std::vector<bool>(21, true));
    const std::vector<std::string> got = seen.get_future().get();
    ASSERT_EQ(got.size(), 20u);
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i], numbered_message(i));
    }
}

// Cancelling a task on the connection's strand while its send waits for a peer that reads nothing closes the
// connection: the send ends with an error instead of waiting on.
TEST_P(WebSocketTest, CancelledSendOnTheConnectionsStrandClosesTheConnection) {
    std::promise<void> release;
    // A shared future can be copied into the script, which waits on it without reading. This is
    // what keeps the large send from completing.
    auto released = release.get_future().share();
    server->set_script([released](WsPeer&) { released.wait(); });
    auto conn = connect({});
    ASSERT_TRUE(conn) << conn.error().text;
    auto [tx, rx] = std::move(*conn).split();
    std::promise<void> started;
    // A cancellation signal is not thread-safe, so emit is posted to the strand that runs the send
    // and is not called from the test thread.
    asio::cancellation_signal cancel;
    auto sent = asio::co_spawn(tx.strand(), send_more_than_buffered(tx, started),
                               asio::bind_cancellation_slot(cancel.slot(), asio::use_future));
    started.get_future().wait();
    // Queued on the strand behind the running send, so it fires while the send waits.
    asio::post(tx.strand(), [&cancel] { cancel.emit(asio::cancellation_type::terminal); });
    // The peer is still blocked at this point, so get() returning at all shows that the
    // cancellation ended the wait.
    EXPECT_FALSE(sent.get());
    EXPECT_NE(io.run(rx.receive()).kind, WsIncoming::Kind::Text);
    // Lets the server script return. It comes last so that the peer cannot start reading before
    // the checks are done.
    release.set_value();
}

INSTANTIATE_TEST_SUITE_P(Modes, WebSocketTest, ::testing::Values(Mode{false}, Mode{true}),
                         [](const auto& info) { return info.param.tls ? std::string("wss") : std::string("ws"); });

TEST(WebSocketCheckTest, BadHeaderOrUrlFailsBeforeAnyTraffic) {
    IoThread io;
    auto server = WsLoopbackServer::start({}).value();
    struct Case {
        std::string url;
        std::vector<HttpHeader> headers;
        WsConnectError::Kind kind;
        std::string text;
    };
    // For a bad header the error text is the header's name and never its value, which could be a
    // credential. The explicit length of 3 keeps the zero byte inside the value. An empty text
    // means that the wording is not checked.
    const std::vector<Case> cases = {
        {server->url("/"), {{"X-Api-Key", "a\r\nInjected: 1"}}, WsConnectError::Kind::BadHeader, "X-Api-Key"},
        {server->url("/"), {{"Bad Name", "v"}}, WsConnectError::Kind::BadHeader, "Bad Name"},
        {server->url("/"), {{"X-Api-Key", std::string("a\0b", 3)}}, WsConnectError::Kind::BadHeader, "X-Api-Key"},
        {"http://127.0.0.1/", {}, WsConnectError::Kind::InvalidUrl, "unsupported scheme \"http\""},
        {"not a url", {}, WsConnectError::Kind::InvalidUrl, ""},
    };
    for (const auto& c : cases) {
        auto conn = io.run(ws_connect(io.executor(), c.url, {.headers = c.headers}));
        ASSERT_FALSE(conn) << c.url;
        EXPECT_EQ(conn.error().kind, c.kind) << c.url;
        if (!c.text.empty()) {
            EXPECT_EQ(conn.error().text, c.text);
        }
    }
    // Three of the cases point at this running server, so a count of 0 shows that the check comes
    // before connecting.
    EXPECT_EQ(server->connection_count(), 0u);
    // A tab is allowed inside a header value, unlike the line breaks and the zero byte above.
    EXPECT_TRUE(check_headers(std::vector<HttpHeader>{{"Authorization", "Bearer t\tx"}}));
}

TEST(WebSocketCheckTest, UntrustedCertificateIsRefused) {
    IoThread io;
    auto server = WsLoopbackServer::start({.tls = true}).value();
    // No extra CA is passed, so the client has no reason to accept the test server's certificate.
    auto conn = io.run(ws_connect(io.executor(), server->url("/"), {}));
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error().kind, WsConnectError::Kind::Failed);
    EXPECT_NE(conn.error().text.find("tls handshake"), std::string::npos) << conn.error().text;
}

TEST(WebSocketCheckTest, RedactsCredentials) {
    const std::vector<HttpHeader> headers = {
        {"Authorization", "Bearer secret"}, {"X-Api-Key", "secret"}, {"X-Api-Connect-Id", "c"}};
    // Redaction goes by header name. The connect id stays readable, so a connection can still be
    // identified in a log.
    EXPECT_EQ(redacted_headers(headers), "Authorization: <redacted>, X-Api-Key: <redacted>, X-Api-Connect-Id: c");
}

}  // namespace
}  // namespace halvet::net
