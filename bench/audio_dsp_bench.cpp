// Per-block costs of the capture-side signal processing: the resamplers per 10 ms block and the loudness normaliser
// per 50 ms frame, each also as a fraction of real time.
#include "app/core/audio/loudness.h"
#include "app/core/audio/resample.h"
#include "app/core/audio/time_stretch.h"
#include "bench/audio_bench_util.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using halvet::bench::report_realtime_fraction;
using halvet::bench::speech_like;

// 48 kHz capture to 24 kHz, 10 ms (480 input samples) per iteration.
void BM_CaptureResampler48kTo24kPer10ms(benchmark::State& state) {
    const auto input = speech_like(480 * 100, 0.3f, 1);
    halvet::LinearResampler resampler(2.0);
    std::vector<float> out;
    out.reserve(1024);
    std::size_t block = 0;
    for (auto _ : state) {
        out.clear();
        resampler.process(std::span<const float>(input).subspan((block++ % 100) * 480, 480), out);
        benchmark::DoNotOptimize(out.data());
    }
    report_realtime_fraction(state, 0.010);
}
BENCHMARK(BM_CaptureResampler48kTo24kPer10ms);

// Lane resampler, 24 kHz speech to a 48 kHz device, 10 ms (240 input samples) per iteration.
void BM_LaneResampler24kTo48kPer10ms(benchmark::State& state) {
    const auto input = speech_like(240 * 100, 0.3f, 2);
    halvet::ResampleState resampler;
    std::vector<float> out;
    out.reserve(1024);
    std::size_t block = 0;
    for (auto _ : state) {
        out.clear();
        halvet::audio_output::resample_linear(
            resampler, std::span<const float>(input).subspan((block++ % 100) * 240, 240), 0.5, out);
        benchmark::DoNotOptimize(out.data());
    }
    report_realtime_fraction(state, 0.010);
}
BENCHMARK(BM_LaneResampler24kTo48kPer10ms);

// Microphone-preset normaliser on one 50 ms capture frame (1200 samples) per iteration.
void BM_LoudnessNormaliserPerFrame(benchmark::State& state) {
    const auto source = speech_like(1200 * 100, 0.05f, 3);
    halvet::LoudnessNormalizer norm(halvet::LoudnessNormalizer::microphone());
    std::vector<float> frame(1200);
    std::size_t k = 0;
    for (auto _ : state) {
        std::copy_n(source.begin() + static_cast<long>((k++ % 100) * 1200), 1200, frame.begin());
        benchmark::DoNotOptimize(norm.process(frame, true));
    }
    report_realtime_fraction(state, 0.050);
}
BENCHMARK(BM_LoudnessNormaliserPerFrame);

// Speech time stretcher on 10 ms of 24 kHz speech per iteration; speed 1 skips the search, 1.5 and 2 run it.
void BM_TimeStretchPer10ms(benchmark::State& state) {
    const float speed = static_cast<float>(state.range(0)) / 100.0f;
    const auto input = speech_like(240 * 100, 0.3f, 4);
    halvet::TimeStretch stretch;
    std::vector<float> out;
    out.reserve(2048);
    std::size_t block = 0;
    for (auto _ : state) {
        out.clear();
        stretch.stretch(std::span<const float>(input).subspan((block++ % 100) * 240, 240), speed, out);
        benchmark::DoNotOptimize(out.data());
    }
    report_realtime_fraction(state, 0.010);
}
BENCHMARK(BM_TimeStretchPer10ms)->Arg(100)->Arg(150)->Arg(200);

}  // namespace
