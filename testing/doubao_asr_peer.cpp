/*
 * Turns each binary message a client sends into an AsrClientFrame and keeps the frames in one list
 * that the test's thread can wait on. The script installed by serve runs per connection: it parses
 * and records the first message, sends the prepared reply, then hands over to the test's script or
 * to record_until_closed. The frame list and the closed flag are shared between threads, so both
 * are touched only under m_mutex.
 */
#include "testing/doubao_asr_peer.h"

#include "model-sdk/gzip.h"
#include "testing/wait_limit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <span>

namespace halvet::testing {

namespace {

// The caller guarantees four bytes from `at`. The cast to unsigned stops a byte of 0x80 or more
// from sign-extending over the bits already gathered; 00 00 01 02 gives 258.
std::uint32_t be32(std::string_view bytes, std::size_t at) {
    std::uint32_t out = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        out = (out << 8) | static_cast<std::uint8_t>(bytes[at + i]);
    }
    return out;
}

}  // namespace

Result<AsrClientFrame> parse_asr_client_frame(std::string_view bytes) {
    if (bytes.size() < 12) {
        return err("short frame");
    }
    AsrClientFrame frame;
    // One byte carries both values: 0x91 gives type 9 and flags 1.
    frame.type = static_cast<std::uint8_t>(bytes[1]) >> 4;
    frame.flags = static_cast<std::uint8_t>(bytes[1]) & 0x0F;
    frame.sequence = static_cast<std::int32_t>(be32(bytes, 4));
    // The size check above keeps this subtraction from wrapping. A 20-byte message must declare 8
    // payload bytes; trailing bytes are an error too.
    if (be32(bytes, 8) != bytes.size() - 12) {
        return err("length mismatch");
    }
    const auto body = bytes.substr(12);
    auto unpacked = gzip::decompress(std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
    if (!unpacked) {
        return err(with_context("gunzip", unpacked.error()));
    }
    frame.payload.assign(unpacked->begin(), unpacked->end());
    return frame;
}

AsrPeer::AsrPeer(WsLoopbackServer::Options options) : m_server(WsLoopbackServer::start(options).value()) {}

void AsrPeer::serve(AsrScript after, std::string first) {
    m_server->set_script([this, after = std::move(after), first = std::move(first)](WsPeer& peer) {
        auto in = peer.read();
        // Unlike record_until_closed, a text message here ends the script, with nothing recorded
        // or sent.
        if (in.kind != WsPeer::Message::Kind::Binary) {
            return;
        }
        auto configuration = parse_asr_client_frame(in.data);
        if (!configuration) {
            ADD_FAILURE() << "configuration frame: " << configuration.error();
            return;
        }
        // Recorded before the reply goes out, so a client that has seen the reply is already in
        // the record.
        record(std::move(*configuration));
        if (!first.empty()) {
            peer.send_binary(first);
        }
        if (after) {
            after(peer, *this);
        } else {
            record_until_closed(peer);
        }
    });
}

void AsrPeer::record_until_closed(WsPeer& peer) {
    for (;;) {
        auto in = peer.read();
        if (in.kind == WsPeer::Message::Kind::Text) {
            continue;
        }
        if (in.kind != WsPeer::Message::Kind::Binary) {
            std::lock_guard lock(m_mutex);
            m_client_closed = in.kind == WsPeer::Message::Kind::Closed;
            m_changed.notify_all();
            return;
        }
        auto frame = parse_asr_client_frame(in.data);
        // A malformed frame fails the test but the loop goes on, so later frames are still
        // recorded.
        if (!frame) {
            ADD_FAILURE() << "client frame: " << frame.error();
            continue;
        }
        record(std::move(*frame));
    }
}

void AsrPeer::record(AsrClientFrame frame) {
    std::lock_guard lock(m_mutex);
    m_frames.push_back(std::move(frame));
    m_changed.notify_all();
}

std::vector<AsrClientFrame> AsrPeer::wait_frames(std::size_t count) {
    std::unique_lock lock(m_mutex);
    // On a timeout the test is marked failed and the shorter list is still returned, so check its
    // size before indexing.
    if (!m_changed.wait_for(lock, kWaitLimit, [&] { return m_frames.size() >= count; })) {
        ADD_FAILURE() << "waited for " << count << " frames, got " << m_frames.size();
    }
    return m_frames;
}

std::vector<AsrClientFrame> AsrPeer::frames() const {
    std::lock_guard lock(m_mutex);
    return m_frames;
}

bool AsrPeer::client_closed() const {
    std::lock_guard lock(m_mutex);
    return m_client_closed;
}

}  // namespace halvet::testing
