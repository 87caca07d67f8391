/*
 * Checks the cepstrum extractor on generated sound: harmonic tones of known pitch, noise, digital
 * silence and a synthetic voice at two levels. Each test passes its samples through `analyse`,
 * which feeds them in pieces as a stream would and collects one cepstrum and one log pitch per
 * frame. The tests then look at frame counts, the median pitch, the share of voiced frames, and
 * how far the cepstra move when the level changes. Random input uses fixed seeds, so a run can be
 * repeated.
 */
#include "diarization/sidecar/cepstrum.h"

#include "diarization/sidecar/tests/synthetic_voice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace halvet::sidecar {
namespace {

// Both vectors grow together in the callback, so index i is the same frame in each.
struct Analysis {
    std::vector<std::vector<float>> cepstra;
    std::vector<float> log_pitch;
};

// `piece` is how many samples go into one push; the last push takes what is left. It must be above
// zero, or the loop never advances.
Analysis analyse(std::uint32_t rate, const std::vector<std::int16_t>& samples, std::size_t piece = 1000) {
    CepstrumExtractor extractor(rate, 20);
    Analysis out;
    for (std::size_t at = 0; at < samples.size(); at += piece) {
        const std::size_t count = std::min(piece, samples.size() - at);
        extractor.push(std::span(samples).subspan(at, count), [&](std::span<const float> c, float pitch) {
            // Copied into a vector of its own, so the result doesn't depend on how long the
            // extractor keeps the memory behind the span.
            out.cepstra.emplace_back(c.begin(), c.end());
            out.log_pitch.push_back(pitch);
        });
    }
    return out;
}

// A harmonic tone: the first ten harmonics of `pitch`, falling 6 dB per octave, with a slow vibrato.
std::vector<std::int16_t> harmonic_tone(std::uint32_t rate, double pitch, double seconds, double gain = 1.0) {
    std::vector<std::int16_t> out;
    double phase = 0.0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(seconds * rate); ++i) {
        const double t = static_cast<double>(i) / rate;
        // The phase is summed step by step so that the vibrato, 1% either way five times a second,
        // bends the pitch without jumps in the wave.
        phase += 2.0 * std::numbers::pi * pitch * (1.0 + 0.01 * std::sin(2.0 * std::numbers::pi * 5.0 * t)) / rate;
        double x = 0.0;
        for (int h = 1; h <= 10; ++h) {
            // Amplitude 1/h halves with each doubling of frequency, which is the 6 dB per octave.
            x += std::sin(h * phase) / h;
        }
        // The sum of these ten sines stays below about 1.86, so at gain 1.0 the peak is under
        // 15000 and fits 16 bits.
        out.push_back(static_cast<std::int16_t>(std::lround(gain * 8000.0 * x)));
    }
    return out;
}

// Unvoiced frames are marked by NaN and must be dropped first, since NaN has no order and would
// spoil the selection. Returns Hz, or 0 when no frame is voiced; `voiced_share` is written in both
// cases.
double median_voiced_pitch(const std::vector<float>& log_pitch, double* voiced_share) {
    std::vector<float> voiced;
    for (const float p : log_pitch) {
        if (!std::isnan(p)) {
            voiced.push_back(p);
        }
    }
    *voiced_share =
        static_cast<double>(voiced.size()) / static_cast<double>(std::max<std::size_t>(log_pitch.size(), 1));
    if (voiced.empty()) {
        return 0.0;
    }
    std::nth_element(voiced.begin(), voiced.begin() + static_cast<std::ptrdiff_t>(voiced.size() / 2), voiced.end());
    // Taking the exponential after the median is enough, because it keeps the order of the values.
    return std::exp(voiced[voiced.size() / 2]);
}

TEST(CepstrumExtractorTest, FramesFollowTheTenMillisecondGridAtAnyRate) {
    for (const std::uint32_t rate : {16000u, 24000u, 48000u}) {
        // 2 s: the first frame ends at 25 ms, one more every 10 ms, whatever the pieces the samples come in.
        const auto tone = harmonic_tone(rate, 150.0, 2.0);
        // (2000 - 25) / 10 = 197.5, so 197 further frames follow the first: 198. Pieces of 7
        // samples are far shorter than the 10 ms step, so frames must be built up over many
        // pushes.
        EXPECT_EQ(analyse(rate, tone, 7).cepstra.size(), 198u) << rate;
        EXPECT_EQ(analyse(rate, tone, 48000).cepstra.size(), 198u) << rate;
        EXPECT_EQ(analyse(rate, tone).cepstra.front().size(), 20u);
    }
}

TEST(CepstrumExtractorTest, ThePitchOfVoicedSoundsAndNoneForNoise) {
    struct Case {
        std::uint32_t rate;
        double pitch;
    };
    for (const Case c : {Case{24000, 85.0}, Case{24000, 120.0}, Case{24000, 210.0}, Case{24000, 330.0},
                         Case{16000, 120.0}, Case{48000, 210.0}}) {
        double voiced = 0.0;
        const double found =
            median_voiced_pitch(analyse(c.rate, harmonic_tone(c.rate, c.pitch, 1.0)).log_pitch, &voiced);
        // 2% leaves room for the vibrato yet rules out octave errors: at 120 Hz the result must
        // lie within 2.4 Hz, far from 60 or 240.
        EXPECT_NEAR(found, c.pitch, c.pitch * 0.02) << c.rate << " " << c.pitch;
        EXPECT_GT(voiced, 0.9) << c.rate << " " << c.pitch;
    }
    std::mt19937 random(1);
    // Full scale is more than ten deviations away, so the cast to 16 bits does not overflow in
    // practice.
    std::normal_distribution<double> noise(0.0, 3000.0);
    std::vector<std::int16_t> hiss;
    for (int i = 0; i < 24000; ++i) {
        hiss.push_back(static_cast<std::int16_t>(std::lround(noise(random))));
    }
    double voiced = 1.0;
    median_voiced_pitch(analyse(24000, hiss).log_pitch, &voiced);
    EXPECT_LT(voiced, 0.1);
    // Digital silence has no pitch either, and its cepstra stay finite.
    const auto silence = analyse(24000, std::vector<std::int16_t>(4800, 0));
    for (std::size_t i = 0; i < silence.log_pitch.size(); ++i) {
        EXPECT_TRUE(std::isnan(silence.log_pitch[i]));
        EXPECT_TRUE(std::ranges::all_of(silence.cepstra[i], [](float v) { return std::isfinite(v); }));
    }
}

TEST(CepstrumExtractorTest, AVoiceLouderOrSofterKeepsItsCepstra) {
    std::mt19937 random(5);
    std::vector<std::int16_t> voice;
    test::append_voice(voice, &test::kLowVoice, 1.0, random);
    std::vector<std::int16_t> softer;
    for (const std::int16_t s : voice) {
        // A quarter of the amplitude is 12 dB less; the division drops the fraction, which is the
        // rounding the bound below allows for.
        softer.push_back(static_cast<std::int16_t>(s / 4));
    }
    const auto loud = analyse(24000, voice);
    const auto soft = analyse(24000, softer);
    // Stops the test here on a mismatch, as the loop below indexes both results with one counter.
    ASSERT_EQ(loud.cepstra.size(), soft.cepstra.size());
    double largest = 0.0;
    for (std::size_t i = 0; i < loud.cepstra.size(); ++i) {
        for (std::size_t c = 0; c < loud.cepstra[i].size(); ++c) {
            // Keeps the worst difference of any coefficient in any frame, so one bad frame can't
            // hide in an average.
            largest = std::max(largest, static_cast<double>(std::abs(loud.cepstra[i][c] - soft.cepstra[i][c])));
        }
    }
    // 12 dB apart, with the room noise of the voice scaled too: the cepstra differ only by rounding.
    EXPECT_LT(largest, 0.05);
}

}  // namespace
}  // namespace halvet::sidecar
