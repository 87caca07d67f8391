/*
 * Checks the time stretcher at two levels on synthetic meetings whose correct output can be worked
 * out by hand. The lower tests drive the stretcher directly: set a rate, reset to a position, then
 * pull samples through a mix reader and inspect the source position it reports. The upper tests go
 * through the playback wrapper, which fills device slices and writes position, starvation and end
 * of playback back into a shared play state. The wrapper carries its stretcher over from slice to
 * slice, so those tests also cover what happens when the state is changed between two fills.
 */
#include "app/core/recording/wsola.h"

#include "app/core/tests/recording/player_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace halvet {
namespace {

using test::generated;
using test::mono_meeting;
using test::playing_at;
using time_stretch::kHop;
using time_stretch::Outcome;
using time_stretch::Wsola;
using time_stretch::WsolaPlayback;

// Pulls n samples straight from the stretcher.
std::vector<float> pull(Wsola& wsola, const SessionAudio& audio, std::size_t n) {
    const playback::MixReader reader(audio, kMixSource, 1.0f);
    std::vector<float> out;
    for (std::size_t k = 0; k < n; ++k) {
        auto next = wsola.next(reader, audio.decoded_samples() - 1, true, audio.total_samples());
        // This expectation does not abort, so the result has n entries even when a pull fails, and
        // callers can index it.
        EXPECT_EQ(next.outcome, Outcome::Sample);
        out.push_back(next.sample);
    }
    return out;
}

// The first frame after a reset has no earlier frame to overlap, so the window shows through as a
// fade-in. From the second hop on, overlapping windows must add up to one.
TEST(Wsola, ConstantInputRisesAlongTheWindowThenStaysConstant) {
    auto audio = mono_meeting(std::vector<float>(48000, 0.5f));
    Wsola wsola;
    wsola.set_rate(1.5);
    wsola.reset(1000.0);
    const auto out = pull(wsola, *audio, 4 * kHop);
    for (std::size_t j = 0; j < kHop; ++j) {
        EXPECT_FLOAT_EQ(out[j], wsola.window()[j] * 0.5f) << j;
    }
    for (std::size_t j = kHop; j < out.size(); ++j) {
        EXPECT_NEAR(out[j], 0.5f, 1e-6f) << j;
    }
}

TEST(Wsola, FirstFrameAfterAResetSitsAtTheRoundedPositionWithoutSearch) {
    auto audio = mono_meeting(generated(8000, [](std::size_t i) { return 0.001f * static_cast<float>(i % 997); }));
    struct Case {
        double position;
        double frame_start;
    };
    for (const Case& c : {Case{1000.4, 1000.0}, Case{1000.5, 1001.0}, Case{1000.6, 1001.0}, Case{-3.0, 0.0}}) {
        WsolaPlayback stretch;
        PlayState state = playing_at(c.position, 1.5);
        std::vector<float> out(8);
        stretch.fill(*audio, state, out, 1.0);
        EXPECT_EQ(stretch.wsola().src_pos(), c.frame_start) << c.position;
        EXPECT_EQ(state.position, c.frame_start);
        const auto start = static_cast<std::size_t>(c.frame_start);
        // The ramp gives neighbouring samples different values, so a start that is off by one
        // shows. For 1000.4 the expected sample is index 1003, and 1003 % 997 = 6 gives 0.006
        // before the window.
        EXPECT_FLOAT_EQ(out[3], stretch.wsola().window()[3] * audio->track(Route::SelfMic)[start + 3]);
    }
}

TEST(Wsola, SearchKeepsTheMostNegativeOfEqualScoresUnlessTheNaturalStartTies) {
    // Period p: the aligned candidates at d, d - p, d - 2p... score exactly alike.
    const auto periodic = [](std::size_t period) {
        // Reducing i before computing the phase makes samples one period apart bit-identical, so
        // the scores tie exactly and not just within rounding.
        return [period](std::size_t i) {
            const double phase = 2.0 * M_PI * static_cast<double>(i % period) / static_cast<double>(period);
            return static_cast<float>(0.4 * std::sin(phase) + 0.2 * std::sin(3.0 * phase));
        };
    };
    struct Case {
        const char* name;
        std::function<float(std::size_t)> signal;
        std::function<std::int64_t(std::int64_t r, std::int64_t t)> offset;
    };
    // The period 100 formula gives the lowest offset from -200 up that continues the old frame in
    // phase. At 1.5x from r = 5000, t is 5384, so r + 256 - t + 200 = 72 and the offset is -128.
    // The second modulo keeps the remainder non-negative when the sum is below zero, as at 2x,
    // where -56 becomes 44 and the offset -156.
    const Case cases[] = {
        {"period 100", periodic(100),
         [](std::int64_t r, std::int64_t t) { return -200 + (((r + 256 - t + 200) % 100) + 100) % 100; }},
        // Every hop advance (384, 512, 768) is a whole number of periods: 0 ties with -128.
        {"period 128", periodic(128), [](std::int64_t, std::int64_t) { return 0; }},
        // No signal to align on: the hop advances by its nominal length.
        {"silence", [](std::size_t) { return 0.0f; }, [](std::int64_t, std::int64_t) { return 0; }},
        {"constant", [](std::size_t) { return 0.25f; }, [](std::int64_t, std::int64_t) { return 0; }},
    };
    for (const Case& c : cases) {
        auto audio = mono_meeting(generated(20000, c.signal));
        for (double rate : {1.5, 2.0, 3.0}) {
            Wsola wsola;
            wsola.set_rate(rate);
            wsola.reset(5000.0);
            // One sample is enough to place the first frame, whose start is r. The next kHop
            // samples cross exactly one hop boundary, so the position read afterwards is that of
            // the second frame.
            pull(wsola, *audio, 1);
            const auto r = static_cast<std::int64_t>(wsola.src_pos());
            pull(wsola, *audio, kHop);
            const auto t = static_cast<std::int64_t>(std::round(static_cast<double>(r) + rate * 256.0));
            EXPECT_EQ(static_cast<std::int64_t>(wsola.src_pos()) - t, c.offset(r, t)) << c.name << " at " << rate;
        }
    }
}

// Plays `slices` slices of 256 samples at 1.5x on a 24 kHz device; `before(k, state)` runs before slice k.
std::vector<float> play(const SessionAudio& audio, std::size_t slices,
                        const std::function<void(std::size_t, PlayState&)>& before) {
    WsolaPlayback stretch;
    PlayState state = playing_at(2000.0, 1.5);
    std::vector<float> all;
    std::vector<float> out(256);
    for (std::size_t k = 0; k < slices; ++k) {
        before(k, state);
        stretch.fill(audio, state, out, 1.0);
        all.insert(all.end(), out.begin(), out.end());
    }
    return all;
}

TEST(WsolaPlayback, OnlyAMoveOfMoreThanTwoSamplesResets) {
    auto audio = mono_meeting(generated(40000, [](std::size_t i) {
        return static_cast<float>(0.3 * std::sin(0.05 * static_cast<double>(i)) + 0.1 * std::sin(0.31 * i));
    }));
    const auto undisturbed = play(*audio, 6, [](std::size_t, PlayState&) {});
    for (double shift : {1.0, -1.0, 3.0, -3.0}) {
        // The move lands between the third and fourth slices, as a seek from outside would. A
        // small one must leave the output bit for bit the same, while a larger one restarts the
        // stretcher elsewhere.
        const auto moved = play(*audio, 6, [&](std::size_t k, PlayState& s) {
            if (k == 3) {
                s.position += shift;
            }
        });
        if (std::fabs(shift) <= 2.0) {
            EXPECT_EQ(moved, undisturbed) << shift;
        } else {
            EXPECT_NE(moved, undisturbed) << shift;
        }
    }
}

TEST(WsolaPlayback, StarvesUntilTheLookAheadIsDecodedAndKeepsThePosition) {
    const std::vector<float> tone(20000, 0.5f);
    struct Case {
        std::uint64_t last_decoded;  // index
        bool starved;
    };
    // The first frame at 1000.7 needs index trunc(1000.7) + 713.
    for (const Case& c : {Case{1000 + 712, true}, Case{1000 + 713, false}}) {
        // The second argument is a count, hence the index plus one.
        auto audio = mono_meeting(tone, c.last_decoded + 1);
        WsolaPlayback stretch;
        PlayState state = playing_at(1000.7, 2.0);
        // The non-zero fill proves that a starved call overwrites the slice with silence.
        std::vector<float> out(64, 9.0f);
        stretch.fill(*audio, state, out, 0.5);
        EXPECT_EQ(state.starved, c.starved) << c.last_decoded;
        EXPECT_TRUE(state.playing);
        if (c.starved) {
            // The fraction must survive: rounding to 1001 happens when the frame starts, not while
            // waiting for data.
            EXPECT_EQ(state.position, 1000.7);
            EXPECT_EQ(out, std::vector<float>(64, 0.0f));
        } else {
            EXPECT_EQ(state.position, 1001.0);
        }
    }
}

TEST(WsolaPlayback, PlaysToTheEndAt2xAndStopsAtTheTotal) {
    auto audio = mono_meeting(std::vector<float>(24000, 0.5f));
    WsolaPlayback stretch;
    PlayState state = playing_at(0.0, 2.0);
    std::vector<float> out(480);
    int slices = 0;
    // The cap turns playback that never ends into a failed expectation instead of a hang.
    while (state.playing && slices < 1000) {
        stretch.fill(*audio, state, out, 0.5);
        ++slices;
    }
    EXPECT_FALSE(state.playing);
    EXPECT_EQ(state.position, 24000.0);
    EXPECT_EQ(out.back(), 0.0f);
}

TEST(WsolaPlayback, SpeedChangeMovesTheHopWithoutResetOrGap) {
    // A constant signal: every offset ties, so each hop advances by rate x 256.
    auto audio = mono_meeting(std::vector<float>(200000, 0.5f));
    WsolaPlayback stretch;
    PlayState state = playing_at(0.0, 2.0);
    std::vector<float> out(kHop);
    std::vector<double> steps;
    std::vector<float> heard;
    for (int k = 0; k < 12; ++k) {
        if (k == 6) {
            state.speed = 3.0;
        }
        const double before = state.position;
        stretch.fill(*audio, state, out, 1.0);
        steps.push_back(state.position - before);
        heard.insert(heard.end(), out.begin(), out.end());
    }
    // Slices 0 and 1 are skipped as start-up, and slice 6 because the speed changes there. A set
    // with one element means that the remaining steps are identical: 2 x 256 = 512 before, 3 x 256
    // = 768 after.
    EXPECT_EQ(std::set<double>(steps.begin() + 2, steps.begin() + 6), std::set<double>{512.0});
    EXPECT_EQ(std::set<double>(steps.begin() + 7, steps.end()), std::set<double>{768.0});
    // Skips the initial fade-in. A reset at the speed change would fade in again and dip below
    // 0.5.
    for (std::size_t j = kHop; j < heard.size(); ++j) {
        ASSERT_NEAR(heard[j], 0.5f, 1e-6f) << j;
    }
}

}  // namespace
}  // namespace halvet
