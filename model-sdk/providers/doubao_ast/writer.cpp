#include "model-sdk/providers/doubao_ast/writer.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include "base/rt/time.h"
#include "model-sdk/log.h"
#include "model-sdk/providers/doubao_ast/audio.h"

namespace halvet::doubao_ast {

namespace asio = boost::asio;

asio::awaitable<Result<Ok>> WsSendHalf::send_binary(std::span<const std::uint8_t> bytes) {
    return m_sender.send_binary(bytes);
}

asio::awaitable<Result<Ok>> WsSendHalf::close() {
    return m_sender.close();
}

namespace {

std::uint64_t elapsed_ms(const PacingStats& pacing) {
    const auto elapsed = pacing.now() - pacing.started;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace

asio::awaitable<void> run_writer(std::unique_ptr<SendHalf> ws, SessionIds ids, rt::Receiver<WriterCmd> commands,
                                 std::shared_ptr<PacingStats> pacing, LogSink* log) {
    using namespace asio::experimental::awaitable_operators;
    rt::Clock& clock = rt::clock_of(co_await asio::this_coro::executor);
    rt::Interval ticks(clock, std::chrono::milliseconds(kPacketMs));
    std::int32_t sequence = 1;
    Resampler resampler;
    Packetizer packetizer;
    const std::vector<std::uint8_t> silence(kPacketSamples * 2, 0);

    for (;;) {
        auto race = commands.recv() || ticks.tick();
        auto next = co_await std::move(race);
        if (next.index() == 1) {
            for (int sent = 0; sent < kMaxSilencePacketsPerTick; ++sent) {
                const auto lag = elapsed_ms(*pacing) - std::min(elapsed_ms(*pacing), pacing->sent_ms.load());
                if (lag < 2 * kPacketMs) {
                    break;
                }
                auto message = encode(audio_request(ids, ++sequence, silence));
                auto done = co_await ws->send_binary(message);
                if (!done) {
                    provider_log(log, LogLevel::Warn, "doubao keepalive send failed: {}", done.error());
                    co_return;
                }
                pacing->sent_ms += kPacketMs;
            }
            continue;
        }
        auto command = std::move(std::get<0>(next));
        if (!command || command->kind == WriterCmd::Kind::Finish) {
            break;
        }
        const auto samples = samples_from_le16(command->frame.data.span());
        for (const auto& packet : packetizer.push(resampler.push(samples))) {
            auto message = encode(audio_request(ids, ++sequence, packet));
            auto done = co_await ws->send_binary(message);
            if (!done) {
                provider_log(log, LogLevel::Warn, "doubao writer send failed: {}", done.error());
                co_return;
            }
            pacing->sent_ms += kPacketMs;
        }
    }

    auto finish = encode(finish_request(ids, ++sequence));
    (void)co_await ws->send_binary(finish);
    co_await rt::sleep(clock, kFinishGrace);
    (void)co_await ws->close();
}

}  // namespace halvet::doubao_ast
