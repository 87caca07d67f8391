// The writer task of an AST session: 24 kHz frames -> 16 kHz 80 ms packets, silence when capture falls behind the
// clock, and the finish sequence (finish message, 2 s for the last results, close frame).
//
//   auto [commands_tx, commands_rx] = rt::channel<WriterCmd>();
//   rt::spawn(run_writer(std::make_unique<WsSendHalf>(ws_sender), ids, std::move(commands_rx), pacing, log));
//   (void)commands_tx.send(WriterCmd::audio(frame));
//   (void)commands_tx.send(WriterCmd::finish());
//
// One task; timers on the clock of the runtime it runs on.
#pragma once

#include <memory>
#include <span>

#include <boost/asio/awaitable.hpp>

#include "base/log_sink.h"
#include "base/result.h"
#include "base/rt/channel.h"
#include "model-sdk/net/websocket.h"
#include "model-sdk/providers/doubao_ast/messages.h"
#include "model-sdk/providers/doubao_ast/reader.h"
#include "model-sdk/writer_cmd.h"
#include "types/pcm_frame.h"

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

// Runs until the finish sequence completes or a send fails; then drops `commands` (later pushes fail).
boost::asio::awaitable<void> run_writer(std::unique_ptr<SendHalf> ws, SessionIds ids, rt::Receiver<WriterCmd> commands,
                                        std::shared_ptr<PacingStats> pacing, LogSink* log);

}  // namespace halvet::doubao_ast
