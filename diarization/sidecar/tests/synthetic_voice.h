// Voices made from numbers, for engine tests that need no speech synthesiser: a pulse train at the voice's pitch
// through three formant resonators, in syllables whose vowels move around the voice's own formants.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace halvet::sidecar::test {

struct VoiceShape {
    double pitch_hz = 120.0;
    double formants_hz[3] = {600.0, 1300.0, 2500.0};
};

inline constexpr VoiceShape kLowVoice{105.0, {560.0, 1150.0, 2400.0}};
inline constexpr VoiceShape kHighVoice{215.0, {820.0, 1750.0, 3000.0}};

// Appends `seconds` of the voice at 24 kHz (syllables of about 0.2 s), or of quiet room noise when `voice` is null.
inline void append_voice(std::vector<std::int16_t>& out, const VoiceShape* voice, double seconds, std::mt19937& random,
                         double gain = 1.0) {
    constexpr double kRate = 24000.0;
    std::normal_distribution<double> noise(0.0, 20.0);
    std::uniform_real_distribution<double> wobble(0.88, 1.12);
    const auto count = static_cast<std::size_t>(seconds * kRate);
    if (voice == nullptr) {
        for (std::size_t i = 0; i < count; ++i) {
            out.push_back(static_cast<std::int16_t>(std::lround(noise(random))));
        }
        return;
    }
    double phase = 0.0;
    double y1[3] = {0, 0, 0};
    double y2[3] = {0, 0, 0};
    double coefficients[3][2] = {};
    const std::size_t syllable = static_cast<std::size_t>(0.2 * kRate);
    double pitch = voice->pitch_hz;
    for (std::size_t i = 0; i < count; ++i) {
        if (i % syllable == 0) {
            // A new vowel near the voice's formants, and a pitch that drifts as speech does.
            for (int f = 0; f < 3; ++f) {
                const double centre = voice->formants_hz[f] * wobble(random);
                const double radius = std::exp(-std::numbers::pi * (60.0 + 40.0 * f) / kRate);
                coefficients[f][0] = 2.0 * radius * std::cos(2.0 * std::numbers::pi * centre / kRate);
                coefficients[f][1] = -radius * radius;
            }
            pitch = voice->pitch_hz * (0.94 + 0.12 * (wobble(random) - 0.88) / 0.24);
        }
        phase += pitch / kRate;
        double x = 0.0;
        if (phase >= 1.0) {
            phase -= 1.0;
            x = 1.0;
        }
        for (int f = 0; f < 3; ++f) {
            const double y = x + coefficients[f][0] * y1[f] + coefficients[f][1] * y2[f];
            y2[f] = y1[f];
            y1[f] = y;
            x = y * (1.0 - coefficients[f][0] * 0.5 - coefficients[f][1]) * 0.5;
        }
        const double envelope =
            std::pow(std::sin(std::numbers::pi * static_cast<double>(i % syllable) / syllable), 0.5);
        out.push_back(static_cast<std::int16_t>(
            std::clamp(std::lround(gain * 6000.0 * envelope * x + noise(random)), -32768L, 32767L)));
    }
}

}  // namespace halvet::sidecar::test
