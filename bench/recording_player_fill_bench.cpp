// The player's fill function per output callback: 480 frames at 48 kHz (10 ms) mixing the four routes of two
// minutes of audio, at 1x (linear resampling) and at 3x (time stretch). Goal: p99 well under 1 ms and, on average,
// under 2% of one core (200 us per 10 ms callback). Counters: p50_us, p99_us, max_us and core_pct (mean time / 10 ms).
#include "app/core/recording/playback_fill.h"
#include "bench/latency_counters.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <vector>

namespace halvet {
namespace {

std::shared_ptr<SessionAudio> two_minutes_of_speech() {
    constexpr std::size_t kSamples = 24000 * 120;
    std::array<std::vector<float>, kRouteCount> tracks;
    for (std::size_t r = 0; r < kRouteCount; ++r) {
        tracks[r].resize(kSamples);
        for (std::size_t i = 0; i < kSamples; ++i) {
            const double t = static_cast<double>(i) / 24000.0;
            tracks[r][i] = static_cast<float>(0.2 * std::sin(2.0 * M_PI * (140.0 + 40.0 * r) * t) *
                                              (0.6 + 0.4 * std::sin(2.0 * M_PI * 3.0 * t)));
        }
    }
    return SessionAudio::from_samples(std::move(tracks));
}

void BM_PlayerFill(benchmark::State& state) {
    static const auto audio = two_minutes_of_speech();
    const double speed = static_cast<double>(state.range(0)) / 10.0;
    auto play = std::make_shared<SharedPlayState>(
        PlayState{.position = 0.0, .speed = speed, .tts_gain = 0.8f, .mode = kMixBoth, .playing = true});
    auto fill = playback::make_fill_callback(audio, play, 48000);
    std::vector<float> out(480);
    std::vector<std::int64_t> waits_ns;
    waits_ns.reserve(1 << 20);
    double total_ns = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        fill(out);
        const auto ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(out.data());
        waits_ns.push_back(ns);
        total_ns += static_cast<double>(ns);
        if (!play->with([](const PlayState& s) { return s.playing; })) {
            play->with([](PlayState& s) {
                s.position = 0.0;
                s.playing = true;
            });
        }
    }
    if (!waits_ns.empty()) {
        state.counters["core_pct"] = total_ns / static_cast<double>(waits_ns.size()) / 10e6 * 100.0;
    }
    bench::report_latency(state, waits_ns);
}

BENCHMARK(BM_PlayerFill)->Arg(10)->Arg(30)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace halvet
