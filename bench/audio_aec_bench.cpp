// Echo canceller cost per 10 ms block at 24 kHz: frames are fed as the audio-push tasks do (a 50 ms reference frame,
// then a 50 ms microphone frame), so one iteration is five render blocks plus five capture blocks; the time per
// 10 ms block is the iteration time / 5.
#include "app/core/audio/aec.h"
#include "bench/audio_bench_util.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

void BM_EchoCancellerPer50msFrame(benchmark::State& state) {
    constexpr std::size_t kFrame = 1200;
    constexpr std::size_t kFrames = 200;
    const auto far = halvet::bench::speech_like(kFrame * kFrames, 0.25f, 1);
    auto mic = halvet::bench::speech_like(kFrame * kFrames, 0.1f, 2);
    for (std::size_t i = 480; i < mic.size(); ++i) {
        mic[i] += 0.5f * far[i - 480];
    }
    std::vector<std::vector<std::uint8_t>> far_frames;
    std::vector<std::vector<std::uint8_t>> mic_frames;
    for (std::size_t k = 0; k < kFrames; ++k) {
        far_frames.push_back(halvet::bench::to_pcm16({far.begin() + k * kFrame, far.begin() + (k + 1) * kFrame}));
        mic_frames.push_back(halvet::bench::to_pcm16({mic.begin() + k * kFrame, mic.begin() + (k + 1) * kFrame}));
    }
    auto aec = halvet::Aec::create(0);
    if (!aec) {
        state.SkipWithError(aec.error().c_str());
        return;
    }
    std::vector<halvet::AecFrame> ready;
    std::uint64_t k = 0;
    for (auto _ : state) {
        const std::uint64_t ts = k * 50;
        (*aec)->feed_render(far_frames[k % kFrames], ts);
        ready.clear();
        (*aec)->submit_capture(mic_frames[k % kFrames], ts, ts, ready);
        benchmark::DoNotOptimize(ready.data());
        ++k;
    }
    state.counters["per_10ms_block"] = benchmark::Counter(static_cast<double>(state.iterations()) * 5.0,
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    halvet::bench::report_realtime_fraction(state, 0.050);
}
BENCHMARK(BM_EchoCancellerPer50msFrame);

}  // namespace
