// Speaks the service side of Doubao streaming recognition on a loopback WebSocket server: reads the client's frames,
// answers the configuration frame, records everything the client sends, and runs a per-test script.
//
//   testing::AsrPeer asr;                                          // ws on 127.0.0.1, port 0
//   asr.serve([](WsPeer& peer, AsrPeer& self) {                    // after the configuration frame is answered
//       peer.send_binary(testing::asr_result_frame(R"({"result":{"utterances":[...]}})"));
//       self.record_until_closed(peer);
//   });
//   provider = DoubaoAstProvider::through_gateway(token, "", asr.url("/asr"));
//   auto frames = asr.wait_frames(3);                              // configuration + two audio packets
//
// Thread-safe: the script runs on the connection's thread, the test reads the record from its own.
#pragma once

#include "base/result.h"
#include "testing/asr_server_frames.h"
#include "testing/ws_loopback_server.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvet::testing {

// One frame a client sent, its payload decompressed.
struct AsrClientFrame {
    std::uint8_t type = 0;
    std::uint8_t flags = 0;
    std::int32_t sequence = 0;
    std::string payload;
};

// Errors: "short frame", "length mismatch", "gunzip: {}".
Result<AsrClientFrame> parse_asr_client_frame(std::string_view bytes);

class AsrPeer;
using AsrScript = std::function<void(WsPeer&, AsrPeer&)>;

class AsrPeer {
public:
    explicit AsrPeer(WsLoopbackServer::Options options = {});

    // For each connection: records the configuration frame, sends `first` (nothing when empty), then runs `after`
    // (default: record_until_closed).
    void serve(AsrScript after = {}, std::string first = asr_result_frame("{}"));

    // Records every frame until the client's close frame (answered) or the end of the connection.
    void record_until_closed(WsPeer& peer);

    std::string url(std::string_view path) const { return m_server->url(path); }
    WsLoopbackServer& server() { return *m_server; }

    // Blocks until `count` frames (the configuration frame included) have arrived; fails the test after kWaitLimit.
    std::vector<AsrClientFrame> wait_frames(std::size_t count);
    std::vector<AsrClientFrame> frames() const;
    bool client_closed() const;

private:
    void record(AsrClientFrame frame);

    std::unique_ptr<WsLoopbackServer> m_server;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<AsrClientFrame> m_frames;
    bool m_client_closed = false;
};

}  // namespace halvet::testing
