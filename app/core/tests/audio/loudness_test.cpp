#include "app/core/audio/loudness.h"

#include "app/core/tests/audio/audio_signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace halvet {
namespace {

float db(float linear) {
    return 20.0f * std::log10(linear);
}

// A constant block has an RMS equal to its magnitude, which makes levels exact.
std::vector<float> constant(std::size_t n, float value) {
    return std::vector<float>(n, value);
}

TEST(LoudnessNormalizer, EmptySliceReturnsFloorAndChangesNothing) {
    LoudnessNormalizer norm(LoudnessNormalizer::microphone());
    std::vector<float> empty;
    EXPECT_FLOAT_EQ(norm.process(empty, true), -180.0f);
    EXPECT_FALSE(norm.estimate());
    EXPECT_FLOAT_EQ(norm.gain_db(), 0.0f);
}

TEST(LoudnessNormalizer, SilenceFormsNoEstimateAndSlewsTowardUnity) {
    LoudnessNormalizer norm(LoudnessNormalizer::microphone());
    auto silence = constant(480, 0.0f);
    EXPECT_FLOAT_EQ(norm.process(silence, true), -180.0f);
    EXPECT_FALSE(norm.estimate());
    EXPECT_FLOAT_EQ(norm.gain_db(), 0.0f);
    for (float x : silence) {
        EXPECT_EQ(x, 0.0f);
    }
}

TEST(LoudnessNormalizer, FirstSpeechBlockJumpsToClampedGainAndSilenceKeepsAiming) {
    LoudnessNormalizer norm(LoudnessNormalizer::microphone());
    auto block = constant(480, 0.01f);  // -40 dBFS
    float level = norm.process(block, true);
    EXPECT_NEAR(level, -40.0f, 1e-3);
    ASSERT_TRUE(norm.estimate());
    EXPECT_NEAR(*norm.estimate(), -40.0f, 1e-3);
    // +20 dB wanted, clamped to the +12.04 dB maximum, reached in that very block.
    EXPECT_NEAR(norm.gain_db(), db(4.0f), 1e-3);
    EXPECT_NEAR(block.back(), 0.04f, 1e-5);

    auto silence = constant(480, 0.0f);
    norm.process(silence, true);
    EXPECT_NEAR(*norm.estimate(), -40.0f, 1e-3);
    EXPECT_NEAR(norm.gain_db(), db(4.0f), 1e-3);
}

TEST(LoudnessNormalizer, PeakHeadroomDropsStartGainAtOnce) {
    LoudnessNormalizer norm(LoudnessNormalizer::microphone());
    auto quiet = constant(480, 0.01f);
    norm.process(quiet, true);
    ASSERT_NEAR(norm.gain_db(), 12.04f, 0.01f);

    // One 0.5 peak in a quiet block: headroom 20*log10(0.99/0.5) ~ 5.93 dB.
    auto block = constant(480, 0.01f);
    block[0] = 0.5f;
    norm.process(block, true);
    const float headroom = db(0.99f / 0.5f);
    EXPECT_NEAR(headroom, 5.93f, 0.01f);
    EXPECT_LE(norm.gain_db(), headroom + 1e-4f);
    // The ramp starts from the headroom gain: the peak sample is scaled by (almost) exactly that.
    EXPECT_LE(std::fabs(block[0]), 0.99f + 1e-5f);
    EXPECT_NEAR(block[0], 0.5f * std::pow(10.0f, headroom / 20.0f), 1e-3);
}

TEST(LoudnessNormalizer, WithoutAdaptationGainNeverRises) {
    LoudnessNormalizer norm(LoudnessNormalizer::microphone());
    auto loud = constant(480, 0.3f);  // ~-10.5 dBFS: aims below 0 dB
    norm.process(loud, true);
    const float start = norm.gain_db();
    ASSERT_LT(start, 0.0f);
    const float estimate = *norm.estimate();
    for (int i = 0; i < 50; ++i) {
        auto quiet = constant(480, 0.001f);  // would want +12 dB
        norm.process(quiet, false);
        EXPECT_LE(norm.gain_db(), start);
    }
    EXPECT_FLOAT_EQ(*norm.estimate(), estimate);
}

// The microphone preset with an estimate that follows each block at once, so the gain's slew limits show alone.
LoudnessParams instant_estimate() {
    auto params = LoudnessNormalizer::microphone();
    params.smoothing_ms = 1.0f;
    return params;
}

TEST(LoudnessNormalizer, SlewLimitsScaleWithBlockLength) {
    struct Case {
        const char* name;
        float first;   // level of the first (estimate-forming) block
        float second;  // level of the next block
        std::size_t length;
        float expected_step_db;
    };
    // Microphone preset: 30 dB/s down and 3 dB/s up, i.e. 0.6 / 0.06 dB per 20 ms block.
    const Case cases[] = {
        {"down, full block", 0.01f, 0.1f, 480, -0.6f},
        {"down, short tail", 0.01f, 0.1f, 100, -30.0f * 100.0f / 24000.0f},
        {"up, full block", 0.3f, 0.01f, 480, 0.06f},
        {"up, short tail", 0.3f, 0.01f, 100, 3.0f * 100.0f / 24000.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoudnessNormalizer norm(instant_estimate());
        auto first = constant(480, c.first);
        norm.process(first, true);
        const float before = norm.gain_db();
        auto second = constant(c.length, c.second);
        norm.process(second, true);
        EXPECT_NEAR(norm.gain_db() - before, c.expected_step_db, 1e-4);
        // The ramp ends exactly on the new gain.
        EXPECT_NEAR(second.back(), c.second * std::pow(10.0f, norm.gain_db() / 20.0f), 1e-6);
    }
}

TEST(LoudnessNormalizer, EstimateMovesTwoPercentPerGatedBlock) {
    LoudnessNormalizer norm(LoudnessNormalizer::microphone());
    auto first = constant(480, 0.01f);  // -40
    norm.process(first, true);
    auto second = constant(480, 0.1f);  // -20
    norm.process(second, true);
    EXPECT_NEAR(*norm.estimate(), -40.0f + 0.02f * 20.0f, 1e-3);
    auto gated = constant(480, 0.005f);  // -46: below the gate
    norm.process(gated, true);
    EXPECT_NEAR(*norm.estimate(), -39.6f, 1e-3);
}

TEST(LoudnessNormalizer, ConvergesOnSpeechLevelAndNeverExceedsCeiling) {
    LoudnessNormalizer norm(LoudnessNormalizer::spoken_translation());
    float out_level = 0.0f;
    for (int i = 0; i < 500; ++i) {  // 10 s
        auto block = test::sine(480, 440.0f, 0.02f);
        norm.process(block, true);
        for (float x : block) {
            ASSERT_LE(std::fabs(x), 0.99f + 1e-5f);
        }
        out_level = rms_dbfs(block);
    }
    EXPECT_NEAR(out_level, -19.0f, 0.5f);
}

}  // namespace
}  // namespace halvet
