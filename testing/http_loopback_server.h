// An HTTP/1.1 server on 127.0.0.1 (port 0) for tests of streaming clients: http or https (with a test CA made at
// start). Each connection takes the next queued answer, records its request and replays the answer on its own
// thread: status and headers, body pieces each sent on their own (chunked, length- or close-delimited), then an
// orderly end, a stall, or an abrupt close.
//
//   auto server = testing::HttpLoopbackServer::start({}).value();
//   server->push(testing::HttpReply::with_status(503, "busy"));
//   server->push(testing::HttpReply::sse({"data: {\"a\":1}\n", "\ndata: [DONE]\n\n"}));   // two sends
//   call(server->url("/v1/responses"));
//   auto first = server->wait_request();          // the oldest request not yet taken
//   testing::pump_until(runtime, [&] { return server->finished() == 1; });
//
// Thread-safe. The destructor stops accepting, cuts every open connection and joins the connection threads.
#pragma once

#include "base/result.h"
#include "base/rt/test_runtime.h"
#include "testing/test_ca.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvet::testing {

struct HttpRequestRecord {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    std::chrono::milliseconds at{0};  // on the server's clock (Options::now)

    // The value of a header (any case), or empty.
    std::string header(std::string name) const;
    bool has_header(std::string name) const;
};

// One scripted answer.
struct HttpReply {
    enum class Framing : std::uint8_t { Chunked, Length, Close };
    enum class End : std::uint8_t {
        Finish,  // the body is completed
        Stall,   // nothing more is sent; the connection stays open until the client closes it
        Abort,   // the connection is reset in the middle of the body
    };

    unsigned status = 200;
    // Sent after the status code; deliberately not the standard phrase, which clients must use instead.
    std::string reason = "Scripted";
    std::vector<std::pair<std::string, std::string>> headers;
    Framing framing = Framing::Chunked;
    std::vector<std::string> pieces;  // each sent on its own (as one chunk when chunked)
    End end = End::Finish;

    // 200 with "Content-Type: text/event-stream", chunked.
    static HttpReply sse(std::vector<std::string> pieces, End end = End::Finish);
    // The status with a length-delimited body.
    static HttpReply with_status(unsigned code, std::string body);
};

// One connection's side of the exchange, for scripts that write step by step.
class HttpPeer {
public:
    virtual ~HttpPeer() = default;
    virtual const HttpRequestRecord& request() const = 0;
    // Sends bytes as they are; false once the client is gone.
    virtual bool send(std::string_view bytes) = 0;
    // Ends the sending side, as a close-delimited body ends.
    virtual void end_sending() = 0;
    // Blocks until the client closes the connection.
    virtual void wait_closed() = 0;
    // Resets the connection.
    virtual void abort() = 0;
};

using HttpScript = std::function<void(HttpPeer&)>;

class HttpLoopbackServer {
public:
    struct Options {
        bool tls = false;
        // Stamps each request's arrival; unset: zero.
        std::function<std::chrono::milliseconds()> now;
    };

    static Result<std::unique_ptr<HttpLoopbackServer>> start(Options options);
    ~HttpLoopbackServer();

    std::uint16_t port() const { return m_port; }
    // "http://127.0.0.1:{port}{path}" or "https://127.0.0.1:{port}{path}".
    std::string url(std::string_view path) const;
    // The test CA's certificate (https), empty for http.
    const std::string& ca_pem() const { return m_certs.ca_pem; }

    // Queues the answer of the next request that finds none queued before it. A request that finds the queue empty
    // is answered 500 "no scripted reply".
    void push(HttpReply reply);
    void push(HttpScript script);

    // Blocks until a request has arrived and returns the oldest not yet taken. Fails the calling test and returns an
    // empty record when none arrives within kWaitLimit.
    HttpRequestRecord wait_request();
    // Every request so far, taken or not.
    std::vector<HttpRequestRecord> requests() const;
    // Connections whose exchange is over: the client closed after the answer, or the server reset it.
    std::size_t finished() const;

private:
    struct Impl;
    explicit HttpLoopbackServer(std::unique_ptr<Impl> impl);

    std::unique_ptr<Impl> m_impl;
    std::uint16_t m_port = 0;
    bool m_tls = false;
    TestCertificates m_certs;
};

// The script that replays `reply`.
HttpScript replay(HttpReply reply);

// Runs the test runtime's ready work and waits for its network events until `done` holds, then runs what became
// ready. Fails the calling test (and returns false) when `done` does not hold within kWaitLimit of real time, so a
// broken exchange ends the test instead of hanging it. Virtual time does not move.
bool pump_until(rt::TestRuntime& runtime, const std::function<bool()>& done);

}  // namespace halvet::testing
