// Output lane costs on a 48 kHz device: the render callback per 10 ms buffer (480 samples), and the pushing side
// per 10 ms of delivered speech (normalise, tap, limit, stretch, resample, queue), each also as a fraction of real
// time. Pushes arrive in 100 ms chunks, as providers deliver them; the benchmark drains as fast as it pushes.
#include "app/core/audio/audio_output.h"
#include "app/core/audio/tts_record_tap.h"
#include "bench/audio_bench_util.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

struct Rig {
    halvet::ActivityWindows windows;
    halvet::TtsRecordTaps taps;
    std::atomic<float> gain{1.0f};
    std::shared_ptr<halvet::SinkInner> lane = halvet::SinkInner::create(
        48000, false, true, false,
        halvet::LaneEnvironment{
            .activity = &windows, .taps = &taps, .tts_gain = &gain, .now_ms = [] { return std::uint64_t{1000}; }});
};

void BM_LaneDrainPer10msCallback(benchmark::State& state) {
    Rig rig;
    const auto chunk = halvet::bench::to_pcm16(halvet::bench::speech_like(2400, 0.1f, 5));
    std::vector<float> buffer(480);
    for (int i = 0; i < 100; ++i) {  // about 10 s queued
        rig.lane->push_pcm16(chunk);
    }
    for (auto _ : state) {
        if (rig.lane->queued() < 4800) {
            state.PauseTiming();
            rig.lane->push_pcm16(chunk);
            state.ResumeTiming();
        }
        rig.lane->drain_mono(buffer);
        benchmark::DoNotOptimize(buffer.data());
    }
    halvet::bench::report_realtime_fraction(state, 0.010);
}
BENCHMARK(BM_LaneDrainPer10msCallback);

void BM_LanePushPer100msChunk(benchmark::State& state) {
    Rig rig;
    const auto chunk = halvet::bench::to_pcm16(halvet::bench::speech_like(2400, 0.1f, 6));
    std::vector<float> buffer(4800);
    for (auto _ : state) {
        rig.lane->push_pcm16(chunk);
        state.PauseTiming();
        rig.lane->drain_mono(buffer);  // keep the backlog (and so the speed) steady
        state.ResumeTiming();
    }
    halvet::bench::report_realtime_fraction(state, 0.100);
}
BENCHMARK(BM_LanePushPer100msChunk);

}  // namespace
