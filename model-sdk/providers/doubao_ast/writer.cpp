/*
 * Sends a session's audio as numbered packets of fixed length and fills gaps with silence so the
 * stream keeps up with the clock. run_packet_writer waits for a command or a tick: frames are
 * resampled, cut into packets and sent, while ticks compare the time sent with the time elapsed.
 * PacketWire supplies the encoding, so the loop does not depend on one service's messages. A
 * finish command or a closed queue leads to the finish packet, a pause and the close; a failed
 * audio send ends the task at once.
 */
#include "model-sdk/providers/doubao_ast/writer.h"

#include "base/rt/time.h"
#include "model-sdk/log.h"
#include "model-sdk/providers/doubao_ast/audio.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

namespace halvet::doubao_ast {

namespace asio = boost::asio;

asio::awaitable<Result<Ok>> WsSendHalf::send_binary(std::span<const std::uint8_t> bytes) {
    return m_sender.send_binary(bytes);
}

asio::awaitable<Result<Ok>> WsSendHalf::close() {
    return m_sender.close();
}

namespace {

// A clock reading before the start counts as 0 rather than wrapping to a huge unsigned value.
std::uint64_t elapsed_ms(const PacingStats& pacing) {
    const auto elapsed = pacing.now() - pacing.started;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace

PacketWire ast_packet_wire(SessionIds ids) {
    // Both callbacks share one immutable copy of the ids, which lives as long as either of them.
    auto shared = std::make_shared<const SessionIds>(std::move(ids));
    PacketWire wire;
    wire.audio = [shared](std::int32_t sequence, std::span<const std::uint8_t> pcm16) {
        return encode(audio_request(*shared, sequence, pcm16));
    };
    wire.finish = [shared](std::int32_t sequence) { return encode(finish_request(*shared, sequence)); };
    return wire;
}

asio::awaitable<void> run_writer(std::unique_ptr<SendHalf> ws, SessionIds ids, rt::Receiver<WriterCmd> commands,
                                 std::shared_ptr<PacingStats> pacing, LogSink* log) {
    return run_packet_writer(std::move(ws), ast_packet_wire(std::move(ids)), std::move(commands), std::move(pacing),
                             log);
}

asio::awaitable<void> run_packet_writer(std::unique_ptr<SendHalf> ws, PacketWire wire, rt::Receiver<WriterCmd> commands,
                                        std::shared_ptr<PacingStats> pacing, LogSink* log) {
    using namespace asio::experimental::awaitable_operators;
    rt::Clock& clock = rt::clock_of(co_await asio::this_coro::executor);
    rt::Interval ticks(clock, std::chrono::milliseconds(wire.packet_ms));
    // Incremented before each use, so the first audio packet carries 2 and the finish packet
    // follows the last one sent. Silence and speech share the count.
    std::int32_t sequence = 1;
    Resampler resampler;
    Packetizer packetizer(wire.packet_samples);
    // One packet of 16-bit samples, hence two bytes each.
    const std::vector<std::uint8_t> silence(wire.packet_samples * 2, 0);

    for (;;) {
        // ready(), not recv(): a frame queued just as the tick wins stays queued for the next turn.
        auto race = commands.ready() || ticks.tick();
        auto next = co_await std::move(race);
        // Index 1 is the tick, the second operand of the race.
        if (next.index() == 1) {
            for (int sent = 0; sent < kMaxSilencePacketsPerTick; ++sent) {
                const auto lag = elapsed_ms(*pacing) - std::min(elapsed_ms(*pacing), pacing->sent_ms.load());
                // Less than two packets behind is tolerated. If packets last 100 ms, a lag of 250
                // ms sends one, and the remaining 150 ms stops the loop. The cap leaves a longer
                // gap to later ticks.
                if (lag < 2 * wire.packet_ms) {
                    break;
                }
                auto message = wire.audio(++sequence, silence);
                auto done = co_await ws->send_binary(message);
                if (!done) {
                    provider_log(log, LogLevel::Warn, "{} keepalive send failed: {}", wire.log_name, done.error());
                    co_return;
                }
                pacing->sent_ms += wire.packet_ms;
            }
            continue;
        }
        auto command = commands.try_recv();
        // Woken with nothing queued: wait again. Any other error falls through and ends the stream
        // like Finish.
        if (!command && command.error() == rt::TryRecvError::Empty) {
            continue;
        }
        if (!command || command->kind == WriterCmd::Kind::Finish) {
            break;
        }
        const auto samples = samples_from_le16(command->frame.data.span());
        // A frame may yield no packet or several, as the packetizer holds back samples until a
        // packet is full.
        for (const auto& packet : packetizer.push(resampler.push(samples))) {
            auto message = wire.audio(++sequence, packet);
            auto done = co_await ws->send_binary(message);
            if (!done) {
                provider_log(log, LogLevel::Warn, "{} writer send failed: {}", wire.log_name, done.error());
                co_return;
            }
            // Counted only after a successful send, so the lag and the failure texts reflect audio
            // that went out.
            pacing->sent_ms += wire.packet_ms;
        }
    }

    // Samples still held by the packetizer are dropped with the stream.
    auto finish = wire.finish(++sequence);
    // The stream ends either way; a lost finish packet only ends it sooner.
    (void)co_await ws->send_binary(finish);
    // Delays the close so that the reader task can still receive what the service sends after the
    // finish packet.
    co_await rt::sleep(clock, kFinishGrace);
    // The stream ends either way.
    (void)co_await ws->close();
}

}  // namespace halvet::doubao_ast
