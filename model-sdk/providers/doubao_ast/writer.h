// The writer task of a Doubao session: 24 kHz frames -> 16 kHz packets (80 ms for AST, 100 ms for streaming
// recognition), silence when capture falls behind the clock, and the finish sequence (the service's finish message,
// 2 s for the last results, close frame).
//
//   auto [commands_tx, commands_rx] = rt::channel<WriterCmd>();
//   rt::spawn(run_writer(std::make_unique<WsSendHalf>(ws_sender), ids, std::move(commands_rx), pacing, log));
//   rt::spawn(run_packet_writer(std::make_unique<WsSendHalf>(ws_sender), asr::packet_wire(), ...));   // recognition
//   (void)commands_tx.send(WriterCmd::audio(frame));
//   (void)commands_tx.send(WriterCmd::finish());
//
// One task; timers on the clock of the runtime it runs on.
#pragma once

#include "base/log_sink.h"
#include "base/result.h"
#include "base/rt/channel.h"
#include "model-sdk/net/websocket.h"
#include "model-sdk/providers/doubao_ast/audio.h"
#include "model-sdk/providers/doubao_ast/messages.h"
#include "model-sdk/providers/doubao_ast/reader.h"
#include "model-sdk/writer_cmd.h"
#include "types/pcm_frame.h"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace halvet::doubao_ast {

// What the writer needs of the connection. One task at a time.
class SendHalf {
public:
    virtual ~SendHalf() = default;
    virtual boost::asio::awaitable<Result<Ok>> send_binary(std::span<const std::uint8_t> bytes) = 0;
    // A close frame without a status.
    virtual boost::asio::awaitable<Result<Ok>> close() = 0;
};

// The sending half of a WebSocket connection.
class WsSendHalf final : public SendHalf {
public:
    explicit WsSendHalf(net::WsSender sender) : m_sender(std::move(sender)) {}
    boost::asio::awaitable<Result<Ok>> send_binary(std::span<const std::uint8_t> bytes) override;
    boost::asio::awaitable<Result<Ok>> close() override;

private:
    net::WsSender m_sender;
};

inline constexpr std::chrono::milliseconds kFinishGrace{2000};
inline constexpr int kMaxSilencePacketsPerTick = 5;

// How one service frames the writer's packets.
struct PacketWire {
    std::size_t packet_samples = kPacketSamples;
    std::uint64_t packet_ms = kPacketMs;
    // An audio (or silence) packet with its sequence number.
    std::function<std::vector<std::uint8_t>(std::int32_t sequence, std::span<const std::uint8_t> pcm16)> audio;
    // The message that ends the stream, with the next sequence number.
    std::function<std::vector<std::uint8_t>(std::int32_t sequence)> finish;
    // Log lines "{name} writer send failed: {}" and "{name} keepalive send failed: {}".
    std::string_view log_name = "doubao";
};

// AST v2: event 200 audio requests of 80 ms, event 102 to finish.
PacketWire ast_packet_wire(SessionIds ids);

// Runs until the finish sequence completes or a send fails; then drops `commands` (later pushes fail).
boost::asio::awaitable<void> run_packet_writer(std::unique_ptr<SendHalf> ws, PacketWire wire,
                                               rt::Receiver<WriterCmd> commands, std::shared_ptr<PacingStats> pacing,
                                               LogSink* log);

// The AST writer.
boost::asio::awaitable<void> run_writer(std::unique_ptr<SendHalf> ws, SessionIds ids, rt::Receiver<WriterCmd> commands,
                                        std::shared_ptr<PacingStats> pacing, LogSink* log);

}  // namespace halvet::doubao_ast
