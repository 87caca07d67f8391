/*
 * Runs the HTTP client against a loopback server and checks what a caller gets: status, reason,
 * body pieces and the texts of failures. A test queues a reply with push, then runs a coroutine
 * that sends a request and records into a shared Received, which the test may inspect while the
 * read is still going on. Where timing matters, pump_until first brings the client to a known
 * point and advance then moves the runtime's clock, so limits of seconds or minutes need no real
 * waiting. A few table tests need no server.
 */
#include "model-sdk/net/http_stream.h"

#include "base/rt/rt.h"
#include "base/rt/test_runtime.h"
#include "model-sdk/net/form_encoding.h"
#include "model-sdk/net/transport.h"
#include "testing/http_loopback_server.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

namespace halvet::net {
namespace {

using testing::HttpLoopbackServer;
using testing::HttpReply;
using testing::pump_until;

// What a request has produced so far. It is held by shared_ptr, since the coroutine writes it
// while the test reads it. In post_and_read, `error` and `ended` exclude each other; with neither
// set, the request is still under way or was aborted.
struct Received {
    unsigned status = 0;
    std::string reason;
    std::optional<std::string> content_type;
    std::vector<std::string> pieces;
    std::optional<std::string> error;  // of the post or of a read
    bool ended = false;
};

// Posts and reads the whole body into `out`, piece by piece.
asio::awaitable<void> post_and_read(std::string url, HttpPostOptions options, std::shared_ptr<Received> out) {
    auto executor = co_await asio::this_coro::executor;
    auto posting = http_post(executor, std::move(url), "{\"q\":1}", std::move(options));
    auto response = co_await std::move(posting);
    if (!response) {
        out->error = response.error();
        co_return;
    }
    out->status = response->status();
    out->reason = std::string(response->reason());
    out->content_type = response->header("content-type");
    for (;;) {
        // Three outcomes: an outer error is a failed read, an empty inner value is the regular end
        // of the body, and anything else is a piece. Mixing up the first two would let a broken
        // body pass for a complete one.
        auto piece = co_await response->next_chunk();
        if (!piece) {
            out->error = piece.error();
            co_return;
        }
        if (!*piece) {
            out->ended = true;
            co_return;
        }
        out->pieces.push_back(std::move(**piece));
    }
}

// Drops the piece boundaries, for tests where the split of the body doesn't matter.
std::string joined(const std::vector<std::string>& pieces) {
    std::string all;
    for (const auto& piece : pieces) {
        all += piece;
    }
    return all;
}

TEST(HttpStream, EveryFramingDeliversTheBodyWithTheStandardReasonPhrase) {
    struct Case {
        bool tls;
        HttpReply::Framing framing;
    };
    const Case cases[] = {
        {false, HttpReply::Framing::Chunked}, {false, HttpReply::Framing::Length}, {false, HttpReply::Framing::Close},
        {true, HttpReply::Framing::Chunked},  {true, HttpReply::Framing::Close},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "tls " << c.tls << ", framing " << static_cast<int>(c.framing));
        auto server = HttpLoopbackServer::start({.tls = c.tls}).value();
        HttpReply reply = HttpReply::sse({"data: a\n\n", "data: b\n\n"});
        // An error status is still a response: it has to arrive with its headers and body, and
        // `error` stays empty.
        reply.status = 503;
        reply.framing = c.framing;
        server->push(reply);
        rt::TestRuntime runtime;
        auto received = std::make_shared<Received>();
        HttpPostOptions options{.headers = {{"Authorization", "Bearer k"}, {"Content-Type", "application/json"}}};
        options.tls.extra_ca_pem = server->ca_pem();
        ASSERT_TRUE(runtime.block_on(post_and_read(server->url("/v1/x?y=1"), options, received)));
        EXPECT_EQ(received->error, std::nullopt);
        EXPECT_TRUE(received->ended);
        EXPECT_EQ(received->status, 503u);
        EXPECT_EQ(received->reason, "Service Unavailable");
        EXPECT_EQ(received->content_type, "text/event-stream");
        EXPECT_EQ(joined(received->pieces), "data: a\n\ndata: b\n\n");
        const auto request = server->wait_request();
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.target, "/v1/x?y=1");
        EXPECT_EQ(request.header("authorization"), "Bearer k");
        EXPECT_EQ(request.body, "{\"q\":1}");
    }
}

TEST(HttpStream, APieceIsHandedOverBeforeTheNextIsSent) {
    auto server = HttpLoopbackServer::start({}).value();
    // Declared after the server, so destroyed before it: if an assertion returns early, the
    // promise's destructor makes the future ready and the handler's wait ends. The future is
    // shared because the handler captures it by copy.
    std::promise<void> release;
    auto released = release.get_future().share();
    server->push([released](testing::HttpPeer& peer) {
        // Chunk sizes are hexadecimal lengths: 5 for "first", 6 for "second". The size 0 ends the
        // body, so the read can finish without the server closing the connection.
        peer.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nfirst\r\n");
        released.wait();
        peer.send("6\r\nsecond\r\n0\r\n\r\n");
        peer.wait_closed();
    });
    rt::TestRuntime runtime;
    auto received = std::make_shared<Received>();
    auto reading = runtime.spawn(post_and_read(server->url("/"), {}, received));
    // The handler sends nothing more until `release` is set, so a client that gathered the whole
    // body before handing it over would never reach one piece here.
    ASSERT_TRUE(pump_until(runtime, [&] { return received->pieces.size() == 1; }));
    EXPECT_EQ(received->pieces[0], "first");
    release.set_value();
    ASSERT_TRUE(pump_until(runtime, [&] { return reading.is_finished(); }));
    EXPECT_EQ(received->pieces, (std::vector<std::string>{"first", "second"}));
    EXPECT_TRUE(received->ended);
}

TEST(HttpStream, AStalledBodyEndsAtTheIdleLimitAndTheConnectionIsClosed) {
    auto server = HttpLoopbackServer::start({}).value();
    server->push(HttpReply::sse({"data: a\n\n"}, HttpReply::End::Stall));
    rt::TestRuntime runtime;
    auto received = std::make_shared<Received>();
    auto reading =
        runtime.spawn(post_and_read(server->url("/"), {.read_timeout = std::chrono::seconds(180)}, received));
    // The first piece must be in before the clock moves, so that the idle limit counts from it.
    // 180 s is 180000 ms: at 179999 ms the read still waits, and one more millisecond ends it.
    ASSERT_TRUE(pump_until(runtime, [&] { return received->pieces.size() == 1; }));
    runtime.advance(std::chrono::milliseconds(179999));
    EXPECT_FALSE(reading.is_finished());
    runtime.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(pump_until(runtime, [&] { return reading.is_finished(); }));
    EXPECT_EQ(received->error, "read timed out");
    // The response is a local of post_and_read, so it is destroyed when that returns, and the
    // stalling server then sees its connection end.
    EXPECT_TRUE(pump_until(runtime, [&] { return server->finished() == 1; }));
}

TEST(HttpStream, ACancelledReadClosesTheConnection) {
    auto server = HttpLoopbackServer::start({}).value();
    server->push(HttpReply::sse({"data: a\n\n"}, HttpReply::End::Stall));
    rt::TestRuntime runtime;
    auto received = std::make_shared<Received>();
    auto reading = runtime.spawn(post_and_read(server->url("/"), {}, received));
    ASSERT_TRUE(pump_until(runtime, [&] { return received->pieces.size() == 1; }));
    // Aborting takes the coroutine down in its pending read, so neither `error` nor `ended` is
    // expected; the closed connection is the effect to look for.
    reading.abort();
    EXPECT_TRUE(pump_until(runtime, [&] { return server->finished() == 1; }));
    EXPECT_TRUE(reading.is_finished());
}

TEST(HttpStream, AResetInTheMiddleOfTheBodyIsAReadError) {
    auto server = HttpLoopbackServer::start({}).value();
    server->push(HttpReply::sse({"data: a\n\n"}, HttpReply::End::Abort));
    rt::TestRuntime runtime;
    auto received = std::make_shared<Received>();
    ASSERT_TRUE(runtime.block_on(post_and_read(server->url("/"), {}, received)));
    ASSERT_TRUE(received->error);
    // The prefix tells a failed read from the idle limit, whose text is "read timed out". The rest
    // of the message is left open.
    EXPECT_TRUE(received->error->starts_with("read: ")) << *received->error;
    EXPECT_FALSE(received->ended);
}

TEST(HttpStream, ReadBodyStopsAtItsLimit) {
    auto server = HttpLoopbackServer::start({}).value();
    // 1 << 20 is 1048576 bytes against a limit of 2048. Reaching the limit is a success with the
    // first 2048 bytes, not an error, and the connection closes with the rest unread.
    server->push(HttpReply::with_status(401, std::string(1 << 20, 'x')));
    rt::TestRuntime runtime;
    auto body = runtime.block_on([](std::string url) -> asio::awaitable<Result<std::string>> {
        auto executor = co_await asio::this_coro::executor;
        auto posting = http_post(executor, url, "", HttpPostOptions{});
        auto response = co_await std::move(posting);
        if (!response) {
            co_return std::unexpected(response.error());
        }
        auto reading = response->read_body(2048);
        co_return co_await std::move(reading);
    }(server->url("/")));
    // Two layers: the outer one is block_on's own outcome, the inner one the result of the request
    // and its read.
    ASSERT_TRUE(body);
    ASSERT_TRUE(*body) << body->error();
    EXPECT_EQ(**body, std::string(2048, 'x'));
    EXPECT_TRUE(pump_until(runtime, [&] { return server->finished() == 1; }));
}

TEST(HttpStream, RefusedInputsTable) {
    struct Case {
        std::string url;
        std::vector<HttpHeader> headers;
        std::string error;
    };
    // No server is started: the expected texts name the input, not a failed connection, so the
    // check has to come before connecting. CR LF would end the header line and begin another, so
    // such a header is refused; the message gives its name and leaves the value out.
    const Case cases[] = {
        {"ftp://127.0.0.1:1/", {}, "unsupported scheme \"ftp\""},
        {"http://127.0.0.1:1/", {{"Bad Name", "v"}}, "invalid header \"Bad Name\""},
        {"http://127.0.0.1:1/", {{"X", "a\r\nInjected: 1"}}, "invalid header \"X\""},
    };
    rt::TestRuntime runtime;
    for (const Case& c : cases) {
        auto posted = runtime.block_on([](Case c) -> asio::awaitable<std::string> {
            auto executor = co_await asio::this_coro::executor;
            HttpPostOptions options;
            options.headers = c.headers;
            auto posting = http_post(executor, c.url, "", std::move(options));
            auto response = co_await std::move(posting);
            co_return response ? std::string("ok") : response.error();
        }(c));
        ASSERT_TRUE(posted);
        EXPECT_EQ(*posted, c.error) << c.url;
    }
}

TEST(HttpStream, StatusLineTable) {
    EXPECT_EQ(status_line(401), "401 Unauthorized");
    EXPECT_EQ(status_line(429), "429 Too Many Requests");
    // Without a standard phrase the line is the bare number, with no trailing space.
    EXPECT_EQ(status_line(299), "299");
}

TEST(HttpStream, GetSendsNoBodyAndReadsTheAnswer) {
    auto server = HttpLoopbackServer::start({}).value();
    server->push(HttpReply::with_status(200, "{\"v\":1}"));
    rt::TestRuntime runtime;
    auto received = std::make_shared<Received>();
    // The URL and the result are parameters, not captures: parameters are kept in the coroutine's
    // frame, while the lambda itself is gone after this statement and the coroutine runs on.
    auto reading = runtime.spawn([](std::string url, std::shared_ptr<Received> out) -> asio::awaitable<void> {
        auto executor = co_await asio::this_coro::executor;
        auto getting = http_get(executor, std::move(url), {});
        auto response = co_await std::move(getting);
        if (!response) {
            out->error = response.error();
            co_return;
        }
        out->status = response->status();
        auto body = co_await response->read_body(1024);
        // A failed read_body isn't stored in `error`; the "?" makes it show as a body mismatch
        // below.
        out->pieces.push_back(body.value_or("?"));
    }(server->url("/feed.json?t=5"), received));
    ASSERT_TRUE(pump_until(runtime, [&] { return reading.is_finished(); }));
    EXPECT_EQ(received->status, 200U);
    EXPECT_EQ(joined(received->pieces), "{\"v\":1}");
    auto request = server->wait_request();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/feed.json?t=5");
    EXPECT_TRUE(request.body.empty());
    // The header is left out altogether, not sent with a length of 0.
    EXPECT_FALSE(request.has_header("content-length"));
}

TEST(HttpStream, OneTlsContextPerTrustAndEachConnectionVerifiesItsOwnHost) {
    auto server = HttpLoopbackServer::start({.tls = true}).value();
    auto other = HttpLoopbackServer::start({.tls = true}).value();
    const TlsOptions trust{.extra_ca_pem = server->ca_pem()};
    auto context = detail::tls_context(trust);
    ASSERT_TRUE(context.has_value()) << context.error();
    // Equal trust gives the same context and another CA a different one. The first lookup is
    // repeated after the other CA's, so a cache that kept just the latest context would fail.
    EXPECT_EQ(detail::tls_context(trust).value(), *context);
    EXPECT_NE(detail::tls_context({.extra_ca_pem = other->ca_pem()}).value(), *context);
    EXPECT_EQ(detail::tls_context(trust).value(), *context);

    // The certificate names 127.0.0.1 alone: a connection to "localhost" is refused between two that are not, all
    // on the one context.
    const std::string path = "/v1/x";
    const std::string by_name = "https://localhost:" + std::to_string(server->port()) + path;
    const std::pair<std::string, bool> attempts[] = {
        {server->url(path), true}, {by_name, false}, {server->url(path), true}};
    for (const auto& [url, trusted] : attempts) {
        SCOPED_TRACE(url);
        if (trusted) {
            // Queued only for attempts that get through the handshake; a refused one sends no
            // request that could take the reply.
            server->push(HttpReply::with_status(200, "ok"));
        }
        rt::TestRuntime runtime;
        auto received = std::make_shared<Received>();
        HttpPostOptions options;
        options.tls = trust;
        ASSERT_TRUE(runtime.block_on(post_and_read(url, options, received)));
        if (trusted) {
            EXPECT_EQ(received->error, std::nullopt);
            EXPECT_EQ(joined(received->pieces), "ok");
        } else {
            ASSERT_TRUE(received->error.has_value());
            EXPECT_TRUE(received->error->starts_with("tls handshake")) << *received->error;
        }
    }
}

// The whole-request limit counts from the start: a body that keeps trickling within the idle limit still ends.
TEST(HttpStream, TheWholeRequestDeadlineEndsATricklingBody) {
    auto server = HttpLoopbackServer::start({}).value();
    server->push(HttpReply::sse({"data: a\n\n"}, HttpReply::End::Stall));
    rt::TestRuntime runtime;
    auto received = std::make_shared<Received>();
    // The clock moves 6 s in all, so the idle limit of 10 s can't run out. The end at 6000 ms is
    // the total limit's, as its different text confirms.
    HttpPostOptions options{.read_timeout = std::chrono::seconds(10), .total_timeout = std::chrono::seconds(6)};
    auto reading = runtime.spawn(post_and_read(server->url("/"), options, received));
    ASSERT_TRUE(pump_until(runtime, [&] { return received->pieces.size() == 1; }));
    runtime.advance(std::chrono::milliseconds(5999));
    EXPECT_FALSE(reading.is_finished());
    runtime.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(pump_until(runtime, [&] { return reading.is_finished(); }));
    EXPECT_EQ(received->error, "request timed out");
}

TEST(HttpStream, AStalledHeadEndsAtTheWholeRequestDeadline) {
    auto server = HttpLoopbackServer::start({}).value();
    server->push([](testing::HttpPeer& peer) { peer.wait_closed(); });
    rt::TestRuntime runtime;
    auto received = std::make_shared<Received>();
    auto reading = runtime.spawn(post_and_read(server->url("/"), {.total_timeout = std::chrono::seconds(6)}, received));
    // Waits until the server has the request, so the deadline falls in the wait for the response
    // head and not in connecting.
    ASSERT_TRUE(pump_until(runtime, [&] { return server->requests().size() == 1; }));
    runtime.advance(std::chrono::seconds(6));
    ASSERT_TRUE(pump_until(runtime, [&] { return reading.is_finished(); }));
    EXPECT_EQ(received->error, "request timed out");
}

TEST(HttpStream, FormEncodingTable) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> fields;
        std::string encoded;
    };
    // Each row is checked both ways. A space becomes "+", so a real plus has to be %2B. Escaping
    // goes byte by byte: the two-byte é gives %C3%A9. "~" is escaped, while "-", "_" and "." stay.
    const Case cases[] = {
        {{{"code", "abc"}, {"code_verifier", "x-y_z.~"}}, "code=abc&code_verifier=x-y_z.%7E"},
        {{{"a b", "c+d&e=f"}}, "a+b=c%2Bd%26e%3Df"},
        {{{"k", "\xC3\xA9/"}}, "k=%C3%A9%2F"},
        {{{"empty", ""}}, "empty="},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(form_encode(c.fields), c.encoded);
        EXPECT_EQ(form_decode(c.encoded), c.fields) << c.encoded;
    }
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(form_decode("state=x&code=a%20b"), (Pairs{{"state", "x"}, {"code", "a b"}}));
    // Decoding is lenient: the empty field between "&&" is dropped, a name without "=" gets an
    // empty value, and a broken escape stays as text, whether its digits aren't hexadecimal (%G1)
    // or are missing (the last %).
    EXPECT_EQ(form_decode("a=1&&flag&bad=%G1%"), (Pairs{{"a", "1"}, {"flag", ""}, {"bad", "%G1%"}}));
}

}  // namespace
}  // namespace halvet::net
