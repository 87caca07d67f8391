// Shared helpers of the audio benchmarks: synthetic speech and a real-time cost counter.
#pragma once

#include "app/core/audio/pcm.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace halvet::bench {

// Noise under a 4 Hz syllable envelope, deterministic.
inline std::vector<float> speech_like(std::size_t n, float amplitude, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    std::vector<float> out(n);
    float low = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        const float envelope = 0.55f + 0.45f * std::sin(2.0f * 3.14159265f * 4.0f * static_cast<float>(i) / 24000.0f);
        low = 0.7f * low + 0.3f * noise(rng);
        out[i] = amplitude * envelope * low;
    }
    return out;
}

inline std::vector<std::uint8_t> to_pcm16(const std::vector<float>& samples) {
    std::vector<std::uint8_t> out;
    pcm::append_pcm16_from_f32(samples, out);
    return out;
}

// "rt_percent": CPU time spent per second of audio processed, in percent of one core. The library prints inverted
// counters with a time unit: read "0.76s" as 0.76 % and "9.2ms" as 0.0092 %.
inline void report_realtime_fraction(benchmark::State& state, double audio_seconds_per_iteration) {
    state.counters["rt_percent"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * audio_seconds_per_iteration / 100.0,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace halvet::bench
