// Per-frame cost of sending capture audio on an AST session: resample 24 -> 16 kHz, cut 80 ms packets, encode the
// protobuf request, and send it over a loopback WebSocket. The budget is 1% of a core per channel: 0.5 ms of CPU per
// 50 ms frame.
#include "base/rt/rt.h"
#include "model-sdk/net/websocket.h"
#include "model-sdk/providers/doubao_ast/audio.h"
#include "model-sdk/providers/doubao_ast/messages.h"
#include "testing/ws_loopback_server.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <vector>

namespace halvet::doubao_ast {
namespace {

namespace asio = boost::asio;

// One second of a 220 Hz tone as twenty 50 ms frames, made once.
const std::vector<std::vector<std::int16_t>>& tone_second() {
    static const auto frames = [] {
        std::vector<std::vector<std::int16_t>> out(20, std::vector<std::int16_t>(1200));
        for (std::size_t f = 0; f < out.size(); ++f) {
            for (std::size_t i = 0; i < 1200; ++i) {
                const double t = static_cast<double>(f * 1200 + i) / 24000.0;
                out[f][i] = static_cast<std::int16_t>(9000 * std::sin(2 * M_PI * 220 * t));
            }
        }
        return out;
    }();
    return frames;
}

void BM_DoubaoAstFramePipeline(benchmark::State& state) {
    const SessionIds ids = SessionIds::generate();
    Resampler resampler;
    Packetizer packetizer;
    std::int32_t sequence = 1;
    std::size_t index = 0;
    for (auto _ : state) {
        const auto& frame = tone_second()[index++ % 20];
        for (const auto& packet : packetizer.push(resampler.push(frame))) {
            auto bytes = encode(audio_request(ids, ++sequence, packet));
            benchmark::DoNotOptimize(bytes.data());
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DoubaoAstFramePipeline);

// One second of audio (20 frames) per iteration, sent to a loopback peer that reads and drops it.
asio::awaitable<bool> send_second(net::WsSender& sender, Resampler& resampler, Packetizer& packetizer,
                                  const SessionIds& ids, std::int32_t& sequence) {
    for (std::size_t i = 0; i < 20; ++i) {
        const auto& frame = tone_second()[i];
        for (const auto& packet : packetizer.push(resampler.push(frame))) {
            auto bytes = encode(audio_request(ids, ++sequence, packet));
            auto sending = sender.send_binary(bytes);
            if (!co_await std::move(sending)) {
                co_return false;
            }
        }
    }
    co_return true;
}

void BM_DoubaoAstFramesOverLoopback(benchmark::State& state) {
    auto server = testing::WsLoopbackServer::start({}).value();
    auto runtime = rt::Runtime::start({.name = "bench-rt", .worker_threads = 1}).value();
    auto connected = runtime->block_on(net::ws_connect(runtime->executor(), server->url("/"), {})).value();
    if (!connected) {
        state.SkipWithError(connected.error().text.c_str());
        return;
    }
    auto sender = connected->sender();
    const SessionIds ids = SessionIds::generate();
    Resampler resampler;
    Packetizer packetizer;
    std::int32_t sequence = 1;
    for (auto _ : state) {
        if (!runtime->block_on(send_second(sender, resampler, packetizer, ids, sequence)).value_or(false)) {
            state.SkipWithError("send failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * 20);
    runtime->shutdown();
}
BENCHMARK(BM_DoubaoAstFramesOverLoopback)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace halvet::doubao_ast
