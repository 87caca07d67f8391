// A WebSocket server on 127.0.0.1 (port 0) for tests: ws or wss (with a test CA made at start), records each
// upgrade request, answers it as told (accept, refuse with a status and body, or never answer), and runs a script
// per accepted connection on its own thread.
//
//   auto server = testing::WsLoopbackServer::start({.tls = true}).value();
//   server->set_script([](testing::WsPeer& peer) {
//       auto in = peer.read();                           // blocking, on the connection's thread
//       peer.send_binary(reply);
//       peer.close(1000, "bye");
//   });
//   connect_to(server->url("/api/v4/ast/v2/translate"), server->ca_pem());
//   auto request = server->wait_request();             // the recorded upgrade request
//
// Thread-safe. The destructor stops accepting, cuts every open connection and joins the script threads.
#pragma once

#include "base/result.h"
#include "testing/test_ca.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace halvet::testing {

struct UpgradeRequest {
    std::string target;
    std::map<std::string, std::string> headers;  // names in lower case

    // The value of a header (any case), or empty.
    std::string header(std::string name) const;
    bool has_header(std::string name) const;
};

struct UpgradeAnswer {
    enum class Kind : std::uint8_t { Accept, Refuse, Hang };
    Kind kind = Kind::Accept;
    unsigned status = 0;  // Refuse
    std::string body;     // Refuse
};

// One accepted connection, driven by a script on its own thread.
class WsPeer {
public:
    struct Message {
        enum class Kind : std::uint8_t { Binary, Text, Closed, Ended };
        Kind kind = Kind::Ended;
        std::string data;
        std::uint16_t close_code = 0;
        std::string close_reason;
    };

    virtual ~WsPeer() = default;
    virtual const UpgradeRequest& request() const = 0;
    // Blocks for the next message; pings are answered. Closed: the client's close frame (answered).
    virtual Message read() = 0;
    virtual bool send_binary(std::string_view bytes) = 0;
    virtual bool send_text(std::string_view text) = 0;
    // Sends a close frame (code 0: without status) and waits for the client's answer.
    virtual bool close(std::uint16_t code = 0, std::string_view reason = {}) = 0;
    // Ends the TCP connection without a close frame.
    virtual void drop() = 0;
};

using WsScript = std::function<void(WsPeer&)>;
using UpgradePolicy = std::function<UpgradeAnswer(const UpgradeRequest&)>;

class WsLoopbackServer {
public:
    struct Options {
        bool tls = false;
    };

    static Result<std::unique_ptr<WsLoopbackServer>> start(Options options);
    ~WsLoopbackServer();

    std::uint16_t port() const { return m_port; }
    // "ws://127.0.0.1:{port}{path}" or "wss://127.0.0.1:{port}{path}".
    std::string url(std::string_view path) const;
    // The test CA's certificate (wss), empty for ws.
    const std::string& ca_pem() const { return m_certs.ca_pem; }

    void set_script(WsScript script);
    void set_upgrade_policy(UpgradePolicy policy);

    // Blocks until an upgrade request has arrived and returns the oldest not yet taken. Fails the calling test and
    // returns an empty request when none arrives within kWaitLimit.
    UpgradeRequest wait_request();
    // Connections accepted at the TCP level so far.
    std::size_t connection_count() const;

private:
    struct Impl;
    explicit WsLoopbackServer(std::unique_ptr<Impl> impl);

    std::unique_ptr<Impl> m_impl;
    std::uint16_t m_port = 0;
    bool m_tls = false;
    TestCertificates m_certs;
};

}  // namespace halvet::testing
