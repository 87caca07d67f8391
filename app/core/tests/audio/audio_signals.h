// Synthetic signals shared by the audio tests.
#pragma once

#include "app/core/audio/pcm.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <span>
#include <vector>

namespace halvet::test {

inline std::vector<float> sine(std::size_t n, float hz, float amplitude, float rate = 24000.0f) {
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = amplitude * std::sin(2.0f * static_cast<float>(M_PI) * hz * static_cast<float>(i) / rate);
    }
    return out;
}

// Speech-like noise: white noise shaped by a slow syllable envelope (about 4 Hz), deterministic per seed.
inline std::vector<float> babble(std::size_t n, float amplitude, std::uint32_t seed, float rate = 24000.0f) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    std::vector<float> out(n);
    float low = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        const float t = static_cast<float>(i) / rate;
        const float envelope = 0.55f + 0.45f * std::sin(2.0f * static_cast<float>(M_PI) * 4.0f * t);
        low = 0.7f * low + 0.3f * noise(rng);  // tilt toward low frequencies, as voices do
        out[i] = amplitude * envelope * low;
    }
    return out;
}

// A voiced talker: harmonics of a slowly gliding pitch under a syllable envelope, deterministic.
inline std::vector<float> voiced(std::size_t n, float amplitude, float pitch_hz, float rate = 24000.0f) {
    std::vector<float> out(n);
    double phase = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const float t = static_cast<float>(i) / rate;
        const double f0 = pitch_hz * (1.0 + 0.1 * std::sin(2.0 * M_PI * 0.7 * t));
        phase += 2.0 * M_PI * f0 / rate;
        double sample = 0.0;
        for (int h = 1; h <= 12; ++h) {
            sample += std::sin(h * phase) / h;
        }
        const float envelope = 0.5f + 0.5f * std::sin(2.0f * static_cast<float>(M_PI) * 3.0f * t);
        out[i] = amplitude * envelope * static_cast<float>(sample) * 0.5f;
    }
    return out;
}

// The strongest pitch of a signal, in Hz, by autocorrelation over all of it: the first lag (between min_hz and
// max_hz) whose correlation comes within 10 % of the best, refined between lags by a parabola. Unlike counting zero
// crossings, silent gaps (an underrun under load) and level changes do not move it.
inline double dominant_frequency(std::span<const float> x, float rate, float min_hz = 50.0f, float max_hz = 2000.0f) {
    const auto min_lag = static_cast<std::size_t>(rate / max_hz);
    const auto max_lag = static_cast<std::size_t>(rate / min_hz);
    if (min_lag < 2 || x.size() <= 2 * max_lag) {
        return 0.0;
    }
    std::vector<double> r(max_lag + 2, 0.0);
    for (std::size_t lag = min_lag - 1; lag <= max_lag + 1; ++lag) {
        double sum = 0.0;
        for (std::size_t i = 0; i + lag < x.size(); ++i) {
            sum += static_cast<double>(x[i]) * x[i + lag];
        }
        r[lag] = sum / static_cast<double>(x.size() - lag);
    }
    double best = 0.0;
    for (std::size_t lag = min_lag; lag <= max_lag; ++lag) {
        best = std::max(best, r[lag]);
    }
    if (best <= 0.0) {
        return 0.0;
    }
    for (std::size_t lag = min_lag; lag <= max_lag; ++lag) {
        if (r[lag] >= 0.9 * best && r[lag] >= r[lag - 1] && r[lag] >= r[lag + 1]) {
            const double curve = r[lag - 1] - 2.0 * r[lag] + r[lag + 1];
            const double shift = curve == 0.0 ? 0.0 : 0.5 * (r[lag - 1] - r[lag + 1]) / curve;
            return rate / (static_cast<double>(lag) + shift);
        }
    }
    return 0.0;
}

inline std::vector<std::uint8_t> pcm16(std::span<const float> samples) {
    std::vector<std::uint8_t> out;
    pcm::append_pcm16_from_f32(samples, out);
    return out;
}

inline std::vector<float> floats(std::span<const std::uint8_t> bytes) {
    std::vector<float> out;
    pcm::append_f32_from_pcm16(bytes, out);
    return out;
}

inline double energy(std::span<const float> x) {
    double sum = 0.0;
    for (float v : x) {
        sum += static_cast<double>(v) * v;
    }
    return sum;
}

}  // namespace halvet::test
