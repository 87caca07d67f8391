#include "app/core/audio/time_stretch.h"

#include "app/core/tests/audio/audio_signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace halvet {
namespace {

float hann(std::size_t i) {
    return 0.5f - 0.5f * std::cos(6.2831855f * static_cast<float>(i) / 480.0f);
}

// Feeds the input in uneven chunks at one speed; returns everything produced.
std::vector<float> run(TimeStretch& stretch, const std::vector<float>& input, float speed) {
    const std::size_t chunks[] = {1200, 333, 2400, 1, 959};
    std::vector<float> out;
    std::size_t at = 0;
    for (std::size_t i = 0; at < input.size(); ++i) {
        std::size_t n = std::min(chunks[i % std::size(chunks)], input.size() - at);
        stretch.stretch(std::span<const float>(input).subspan(at, n), speed, out);
        at += n;
    }
    return out;
}

std::size_t zero_crossings(std::span<const float> x) {
    std::size_t count = 0;
    for (std::size_t i = 1; i < x.size(); ++i) {
        if ((x[i - 1] < 0.0f) != (x[i] < 0.0f)) {
            ++count;
        }
    }
    return count;
}

TEST(TimeStretch, WaitsForOneFrameThenEmitsFadedInFirstHalf) {
    TimeStretch stretch;
    auto input = test::sine(800, 300.0f, 0.8f);
    std::vector<float> out;
    stretch.stretch(std::span<const float>(input).first(400), 1.0f, out);
    EXPECT_TRUE(out.empty());
    stretch.stretch(std::span<const float>(input).subspan(400), 1.0f, out);
    // A second frame would need 840 samples.
    ASSERT_EQ(out.size(), 240u);
    for (std::size_t i = 0; i < 240; ++i) {
        EXPECT_FLOAT_EQ(out[i], input[i] * hann(i));
    }
}

TEST(TimeStretch, SpeedOneReproducesTheInputHoldingBackTheLookAhead) {
    for (float speed : {1.0f, 1.001f}) {
        SCOPED_TRACE(speed);
        TimeStretch stretch;
        auto input = test::sine(24000, 220.0f, 0.8f);
        auto out = run(stretch, input, speed);
        // Everything except the look-ahead tail has come out...
        EXPECT_GE(out.size(), input.size() - 840);
        EXPECT_LE(out.size(), input.size());
        EXPECT_EQ(out.size() % 240, 0u);
        // ...and after the faded-in first half, sample for sample equal to the input.
        for (std::size_t i = 240; i < out.size(); ++i) {
            ASSERT_NEAR(out[i], input[i], 1e-5) << i;
        }
    }
}

TEST(TimeStretch, SpeedTwoHalvesTheDurationAndKeepsThePitch) {
    TimeStretch stretch;
    auto input = test::sine(48000, 200.0f, 0.8f);
    auto out = run(stretch, input, 2.0f);
    // Each frame consumes 480 input samples and emits 240.
    EXPECT_NEAR(static_cast<double>(out.size()), input.size() / 2.0, 600.0);
    auto middle = std::span<const float>(out).subspan(480, out.size() - 960);
    auto in_middle = std::span<const float>(input).subspan(0, middle.size());
    // Same number of zero crossings per sample as the input: the pitch did not double.
    EXPECT_NEAR(static_cast<double>(zero_crossings(middle)), static_cast<double>(zero_crossings(in_middle)), 4.0);
}

TEST(TimeStretch, SearchJoinsFramesWithoutPhasing) {
    // Without the search, frames read 1.5 hops apart overlap out of phase and the level dips every frame.
    TimeStretch stretch;
    auto input = test::sine(48000, 150.0f, 0.5f);
    auto out = run(stretch, input, 1.5f);
    ASSERT_GT(out.size(), 2000u);
    const std::size_t period = 160;  // one cycle of 150 Hz
    for (std::size_t at = 480; at + period <= out.size(); at += period) {
        double sum = 0.0;
        for (std::size_t i = 0; i < period; ++i) {
            sum += static_cast<double>(out[at + i]) * out[at + i];
        }
        const double rms = std::sqrt(sum / period);
        ASSERT_NEAR(rms, 0.5 / std::sqrt(2.0), 0.05) << "window at " << at;
    }
}

TEST(TimeStretch, HoldsLittleMoreThanTheLookAhead) {
    TimeStretch stretch;
    auto input = test::sine(24000 * 5, 180.0f, 0.8f);
    std::vector<float> out;
    for (std::size_t at = 0; at < input.size(); at += 1200) {
        stretch.stretch(std::span<const float>(input).subspan(at, 1200), 2.0f, out);
        ASSERT_LE(stretch.buffered(), 1200u + 600u + 2 * 480u);
    }
}

}  // namespace
}  // namespace halvet
