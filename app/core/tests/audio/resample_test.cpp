/*
 * Checks two linear resamplers that keep a fractional position and the last input sample between
 * calls, so a signal cut into buffers comes out as if it had never been cut. LinearResampler
 * starts on the first input sample and withholds the newest one until a later call;
 * resample_linear starts on a carried zero and so runs one sample late. Both append to the output
 * vector, which lets a test collect several calls in one. A step is the input distance per output
 * sample: 2 halves the count and 0.5 doubles it.
 */
#include "app/core/audio/resample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace halvet {
namespace {

// Starts at 1, so a zero in the output can only be the carried starting value and never an input
// sample.
std::vector<float> ramp(std::size_t n) {
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = static_cast<float>(i + 1);
    }
    return out;
}

// Neighbouring samples differ by up to 0.04, so a skipped or repeated sample stands far above the
// 1e-4 tolerance.
std::vector<float> wave(std::size_t n) {
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = std::sin(0.05f * static_cast<float>(i)) * 0.8f;
    }
    return out;
}

TEST(LinearResampler, StepOneReproducesInputAcrossBuffers) {
    LinearResampler resampler(1.0);
    std::vector<float> out;
    resampler.process(std::vector<float>{1, 2, 3}, out);
    EXPECT_EQ(out, (std::vector<float>{1, 2}));
    resampler.process(std::vector<float>{4, 5, 6}, out);
    // The last sample of the first buffer comes out at the start of the next call.
    EXPECT_EQ(out, (std::vector<float>{1, 2, 3, 4, 5}));
}

TEST(LinearResampler, StepTwoKeepsEveryOtherSampleAcrossBoundaries) {
    LinearResampler resampler(2.0);
    std::vector<float> out;
    auto input = ramp(11);
    // The pieces hold 1-4, 5-7 and 8-11. The second gives only 5, because 7 has no right neighbour
    // yet; it is carried and opens the third call, which adds 9. The final 11 is withheld in the
    // same way.
    resampler.process(std::span<const float>(input).first(4), out);
    resampler.process(std::span<const float>(input).subspan(4, 3), out);
    resampler.process(std::span<const float>(input).subspan(7), out);
    EXPECT_EQ(out, (std::vector<float>{1, 3, 5, 7, 9}));
}

TEST(LinearResampler, OneSampleBufferProducesNothingAndCarriesTheSample) {
    LinearResampler resampler(1.0);
    std::vector<float> out;
    resampler.process(std::vector<float>{0.25f}, out);
    EXPECT_TRUE(out.empty());
    // Interpolating at position 0 needs a second sample. Instead the position is rebased by the
    // buffer length, 0 - 1 = -1, which on the next call points at the carried sample just before
    // the new buffer.
    EXPECT_DOUBLE_EQ(resampler.pos(), -1.0);
    EXPECT_FLOAT_EQ(resampler.last(), 0.25f);
    resampler.process(std::vector<float>{}, out);
    EXPECT_TRUE(out.empty());
    EXPECT_DOUBLE_EQ(resampler.pos(), -1.0);
}

// Chunked resampling equals resampling the whole signal at once, for both resamplers and several ratios.
TEST(Resamplers, ChunkedEqualsWhole) {
    // Ratios exact in binary, so both ways of accumulating the position agree to the last sample.
    const double steps[] = {0.5, 0.75, 1.0, 1.25, 1.5, 2.0};
    // The eight sizes add up to 1950, so they repeat twice and end with 1, 7 and a cut-down 92.
    // Single-sample chunks are the hard case, since a call may then produce nothing.
    const std::size_t chunks[] = {1, 7, 240, 3, 1200, 2, 480, 17};
    auto input = wave(4000);
    for (double step : steps) {
        SCOPED_TRACE(step);
        LinearResampler whole_capture(step);
        LinearResampler chunked_capture(step);
        ResampleState whole_lane;
        ResampleState chunked_lane;
        std::vector<float> whole_capture_out;
        std::vector<float> chunked_capture_out;
        std::vector<float> whole_lane_out;
        std::vector<float> chunked_lane_out;
        whole_capture.process(input, whole_capture_out);
        audio_output::resample_linear(whole_lane, input, step, whole_lane_out);
        std::size_t at = 0;
        for (std::size_t i = 0; at < input.size(); ++i) {
            std::size_t n = std::min(chunks[i % std::size(chunks)], input.size() - at);
            auto chunk = std::span<const float>(input).subspan(at, n);
            chunked_capture.process(chunk, chunked_capture_out);
            audio_output::resample_linear(chunked_lane, chunk, step, chunked_lane_out);
            at += n;
        }
        ASSERT_EQ(chunked_capture_out.size(), whole_capture_out.size());
        for (std::size_t i = 0; i < whole_capture_out.size(); ++i) {
            ASSERT_NEAR(chunked_capture_out[i], whole_capture_out[i], 1e-4) << i;
        }
        ASSERT_EQ(chunked_lane_out.size(), whole_lane_out.size());
        for (std::size_t i = 0; i < whole_lane_out.size(); ++i) {
            ASSERT_NEAR(chunked_lane_out[i], whole_lane_out[i], 1e-4) << i;
        }
        // The output rate follows the ratio: no sample is skipped or repeated at buffer boundaries.
        EXPECT_NEAR(static_cast<double>(whole_lane_out.size()), static_cast<double>(input.size()) / step, 2.0);
    }
}

// Position 0 means the carried sample, not the first new one, so each call yields its full count
// at once: three samples give 0, 1, 2 and two more give 3, 4.
TEST(ResampleLinear, StepOneReproducesInputDelayedByOneSample) {
    ResampleState state;
    std::vector<float> out;
    audio_output::resample_linear(state, std::vector<float>{1, 2, 3}, 1.0, out);
    audio_output::resample_linear(state, std::vector<float>{4, 5}, 1.0, out);
    EXPECT_EQ(out, (std::vector<float>{0, 1, 2, 3, 4}));
}

TEST(ResampleLinear, EmptyInputLeavesStateUnchanged) {
    // Every field starts away from its default, so a call that reset the state would be noticed as
    // well as one that advanced it. An empty call does not count as a push either.
    ResampleState state{.pos = 0.25, .pushes = 3, .last = 0.5f};
    std::vector<float> out;
    audio_output::resample_linear(state, std::vector<float>{}, 0.5, out);
    EXPECT_TRUE(out.empty());
    EXPECT_DOUBLE_EQ(state.pos, 0.25);
    EXPECT_FLOAT_EQ(state.last, 0.5f);
    EXPECT_EQ(state.pushes, 3u);
}

TEST(ResampleLinear, DoublesTo48kStartingWithCarriedSample) {
    ResampleState state;
    std::vector<float> first;
    auto input = ramp(1200);
    audio_output::resample_linear(state, input, 0.5, first);
    ASSERT_EQ(first.size(), 2400u);
    EXPECT_FLOAT_EQ(first[0], 0.0f);  // carried (zero at creation)
    EXPECT_FLOAT_EQ(first[1], 0.5f);  // halfway to input[0]
    EXPECT_FLOAT_EQ(first[2], 1.0f);
    // The last position is 1199.5, midway between the samples 1199 and 1200. Sample 1200 itself is
    // carried and appears first in the next call, even though that input is all zeros.
    EXPECT_FLOAT_EQ(first.back(), 1199.5f);
    std::vector<float> second;
    audio_output::resample_linear(state, std::vector<float>(1200, 0.0f), 0.5, second);
    ASSERT_EQ(second.size(), 2400u);
    EXPECT_FLOAT_EQ(second[0], 1200.0f);  // the previous call's last sample
}

}  // namespace
}  // namespace halvet
