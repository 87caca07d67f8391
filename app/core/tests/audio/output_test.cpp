/*
 * Drives an output lane from both ends: 16-bit speech goes in at the push side, where it is
 * levelled, stretched and queued, and drain_mono takes it out as the render side would. Playback
 * starts only once a prebuffer is queued, so tests that want sound fill the lane first and then
 * drain it. Time stands still unless a test sets the rig's clock, which turns the activity and
 * hold windows into exact numbers. The microphone path has its own queue but leaves through the
 * same drain. One test runs pushing, microphone and rendering on separate threads.
 */
#include "app/core/audio/audio_output.h"
#include "app/core/audio/tts_record_tap.h"
#include "app/core/tests/audio/audio_signals.h"
#include "testing/recording_log_sink.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

namespace halvet {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

// A lane wired to its own clock, windows, taps and gain instead of the process-wide ones.
struct LaneRig {
    // Starts at 1000 and moves only when a test stores a new value, so window ends can be compared
    // for equality.
    std::atomic<std::uint64_t> now{1'000};
    ActivityWindows windows;
    TtsRecordTaps taps;
    std::atomic<float> gain{0.0f};

    // The environment points into this rig and its clock captures `this`, so the rig must outlive
    // every lane made from it; the tests declare the rig first for that reason.
    LaneEnvironment env() {
        return LaneEnvironment{
            .activity = &windows, .taps = &taps, .tts_gain = &gain, .now_ms = [this] { return now.load(); }};
    }
    std::shared_ptr<SinkInner> lane(std::uint32_t rate, bool is_self = false, bool track = true, bool hold = false) {
        return SinkInner::create(rate, is_self, track, hold, env());
    }
};

// The default amplitude of 0.1 is loud enough to count as audible, which the activity window tests
// depend on.
std::vector<std::uint8_t> speech(std::size_t n, float amplitude = 0.1f, float hz = 220.0f) {
    return test::pcm16(test::sine(n, hz, amplitude));
}

// The buffer starts at 7.0, a value no lane should produce, so a drain that left samples unwritten
// would fail the checks for silence instead of passing as zeros.
std::vector<float> drain(SinkInner& lane, std::size_t n) {
    std::vector<float> out(n, 7.0f);
    lane.drain_mono(out);
    return out;
}

float peak(std::span<const float> x) {
    float p = 0.0f;
    for (float v : x) {
        p = std::max(p, std::fabs(v));
    }
    return p;
}

// Pushes 100 ms chunks until at least `samples` are queued.
void fill(SinkInner& lane, std::size_t samples, float amplitude = 0.1f) {
    auto chunk = speech(2400, amplitude);
    // Whole chunks are pushed, so the queue usually ends above the request. Asking for more than
    // queue_max() would never finish, because the queue is capped there.
    while (lane.queued() < samples) {
        lane.push_pcm16(chunk);
    }
}

// The render side says whether the lane is idle, so the device stream can pause; every push wakes that stream.
TEST(OutputLane, SaysWhenItIsIdleAndWakesItsStreamOnEveryPush) {
    LaneRig rig;
    int wakes = 0;
    LaneEnvironment env = rig.env();
    // Set before create, since the lane is built from this environment. The callback counts by
    // reference into `wakes`.
    env.wake_output = [&] { ++wakes; };
    auto lane = SinkInner::create(24000, false, true, false, env);
    std::vector<float> out(480);
    EXPECT_FALSE(lane->drain_mono(out)) << "nothing queued";

    lane->push_pcm16(speech(2400));
    EXPECT_EQ(wakes, 1);
    ASSERT_GT(lane->queued(), 0u);
    ASSERT_LT(lane->queued(), lane->prebuffer());
    EXPECT_TRUE(lane->drain_mono(out)) << "priming: held, not played";
    EXPECT_EQ(peak(out), 0.0f);
    fill(*lane, lane->prebuffer());
    // At least one more push was needed to get from below the prebuffer to it, but how many
    // depends on what the stretcher holds back, hence no exact count here.
    EXPECT_GE(wakes, 2);
    EXPECT_TRUE(lane->drain_mono(out)) << "playing";
    EXPECT_GT(peak(out), 0.0f);
    // Once playing, the lane goes on below the prebuffer until the queue is empty. The last drain
    // may be only partly filled and must still report true.
    while (lane->queued() > 0) {
        EXPECT_TRUE(lane->drain_mono(out));
    }
    EXPECT_FALSE(lane->drain_mono(out)) << "played out";

    const int before = wakes;
    // 480 samples at 24 kHz are what one drain of this buffer takes, so the first drain reports
    // true and the second finds nothing left.
    ASSERT_TRUE(lane->push_mic(speech(480)));
    EXPECT_EQ(wakes, before + 1);
    EXPECT_TRUE(lane->drain_mono(out)) << "the microphone of a virtual-microphone lane";
    EXPECT_FALSE(lane->drain_mono(out));
}

TEST(OutputLane, SpeedFollowsTheSmoothedBacklog) {
    struct Case {
        std::uint64_t ms;
        float speed;
    };
    // The points lie on a ramp between 600 and 3000 ms: 1800 ms gives 1 + (1800 - 600) / 2400 =
    // 1.5. Outside that range the speed stays at 1 or 2.
    for (auto c : {Case{0, 1.0f}, Case{600, 1.0f}, Case{1800, 1.5f}, Case{3000, 2.0f}, Case{9000, 2.0f}}) {
        EXPECT_FLOAT_EQ(speed_for_backlog_ms(c.ms), c.speed) << c.ms;
    }
    // The lane smooths the queue length (0.3 new, 0.7 old) before choosing the speed.
    LaneRig rig;
    auto lane = rig.lane(24000);
    fill(*lane, 24000 * 2);  // about 2 s queued
    float speed = 1.0f;
    // Nothing drains here, so the queue length is fixed and the average closes in on it: after 40
    // rounds at most 0.7^40 of the starting error remains, far below the tolerance.
    for (int i = 0; i < 40; ++i) {
        speed = lane->observe_speed();
    }
    const float expected = speed_for_backlog_ms(lane->queued() * 1000 / 24000);
    EXPECT_NEAR(speed, expected, 0.01f);
    EXPECT_GT(speed, 1.0f);
}

TEST(OutputLane, SoftLimiterAboveNinetyPercent) {
    struct Case {
        float in;
        float out;
    };
    // 0.95 lies 0.05 above the knee, half of the remaining 0.1, so the result is 0.9 + 0.1 *
    // tanh(0.5), about 0.946. The odd digits are the float rounding of 1 - 0.9.
    const float limited = 0.9f + 0.100000024f * std::tanh(0.5f / 1.0000002f);
    for (auto c :
         {Case{0.95f, limited}, Case{-0.95f, -limited}, Case{0.9f, 0.9f}, Case{0.5f, 0.5f}, Case{25.0f, 1.0f}}) {
        EXPECT_NEAR(soft_limit(c.in), c.out, 1e-6) << c.in;
    }
    EXPECT_NEAR(soft_limit(0.95f), 0.946f, 1e-3);
}

TEST(OutputLane, OddChunkIsDroppedWithAWarningEvenChunkIsProcessed) {
    testing::RecordingLogSink log;
    const auto capture = log.capture_process_log();
    LaneRig rig;
    auto lane = rig.lane(24000);
    // 4801 bytes cannot be split into two-byte samples, so the whole chunk is refused, not just
    // its last byte.
    lane->push_pcm16(std::vector<std::uint8_t>(4801, 0));
    EXPECT_THAT(log.formatted(), Contains("WARN audio: audio_output: odd PCM byte count 4801 — dropping"));
    EXPECT_EQ(lane->queued(), 0u);
    lane->push_pcm16(speech(2400));
    EXPECT_GT(lane->queued(), 0u);
    EXPECT_THAT(log.formatted(), Contains(HasSubstr("audio_output: tts push #0 route=peer→me(speaker)")));
}

TEST(OutputLane, FreshLaneHoldsLessThanOneStretchFrame) {
    LaneRig rig;
    auto lane = rig.lane(24000);
    lane->push_pcm16(speech(400));
    EXPECT_EQ(lane->queued(), 0u);
}

TEST(OutputLane, OutputGainScalesSpeechAndZeroCountsAsUnity) {
    struct Case {
        float stored;
        float factor;
    };
    LaneRig reference_rig;
    auto reference = reference_rig.lane(24000);
    reference_rig.gain = 1.0f;
    auto chunk = speech(24000, 0.05f);
    reference->push_pcm16(chunk);
    auto expected = drain(*reference, reference->queued());
    // Each factor gets a fresh rig, because levelling and stretching carry state between pushes;
    // only a lane with the same history as the reference can be compared sample by sample.
    for (auto c : {Case{0.0f, 1.0f}, Case{2.5f, 2.5f}, Case{0.1f, 0.1f}}) {
        LaneRig rig;
        rig.gain = c.stored;
        auto lane = rig.lane(24000);
        lane->push_pcm16(chunk);
        auto got = drain(*lane, lane->queued());
        // The gain may change the values but not how many samples are queued.
        ASSERT_EQ(got.size(), expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            ASSERT_NEAR(got[i], expected[i] * c.factor, 1e-5) << c.stored << " at " << i;
        }
    }
}

TEST(OutputLane, RecordingReceivesLevelledSpeechBeforeTheGain) {
    LaneRig rig;
    rig.gain = 10.0f;
    std::vector<std::int16_t> recorded;
    rig.taps.set_tap(false, [&](std::span<const std::int16_t> s, std::uint64_t) {
        recorded.insert(recorded.end(), s.begin(), s.end());
    });
    auto lane = rig.lane(48000);
    lane->push_pcm16(speech(4800, 0.02f));
    // The lane runs at 48 kHz, yet the tap gets exactly the 4800 samples pushed: it is fed before
    // the stretcher and the resampler change the count.
    ASSERT_EQ(recorded.size(), 4800u);
    std::int16_t loudest = 0;
    for (auto s : recorded) {
        loudest = std::max<std::int16_t>(loudest, static_cast<std::int16_t>(std::abs(s)));
    }
    // Levelled up from 0.02 by the normaliser but not by the x10 output gain (which would clip).
    EXPECT_GT(loudest, 0.05 * 32767);
    // The pair of bounds separates the two stages: a levelled peak above 0.05 would pass 0.5 if
    // the tenfold gain had been applied as well.
    EXPECT_LT(loudest, 0.5 * 32767);
}

TEST(OutputLane, PrebufferGatesOnlyTheFirstPlayback) {
    LaneRig rig;
    auto lane = rig.lane(48000);
    // 9600 samples at 48 kHz are 200 ms; a 2400-sample chunk at 24 kHz brings at most about half
    // of that.
    EXPECT_EQ(lane->prebuffer(), 9600u);
    lane->push_pcm16(speech(2400));
    const std::size_t below = lane->queued();
    ASSERT_GT(below, 0u);
    ASSERT_LT(below, 9600u);
    EXPECT_EQ(peak(drain(*lane, 480)), 0.0f);
    EXPECT_EQ(lane->queued(), below);  // untouched while not primed

    fill(*lane, 9600);
    EXPECT_GT(peak(drain(*lane, 480)), 0.01f);
    drain(*lane, lane->queued());
    auto empty = drain(*lane, 480);  // a momentary empty queue plays zeros...
    EXPECT_EQ(peak(empty), 0.0f);
    lane->push_pcm16(speech(2400));
    ASSERT_LT(lane->queued(), 9600u);
    EXPECT_GT(peak(drain(*lane, 480)), 0.01f);  // ...and resumes without a new prebuffer
}

TEST(OutputLane, AudibleDrainsRaiseTheirDirectionsWindow) {
    struct Case {
        const char* name;
        bool is_self;
        bool track;
        float amplitude;
        std::uint64_t peer_until;
        std::uint64_t self_until;
        std::uint64_t self_last;
    };
    // An audible drain at 10,000 ms sets its direction's window to 600 ms later, 10,600. The self
    // direction also records the moment itself. The "too quiet" lane does queue samples, but they
    // are all zero.
    const Case cases[] = {
        {"peer, audible", false, true, 0.1f, 10'600, 0, 0},
        {"self, audible", true, true, 0.1f, 0, 10'600, 10'000},
        {"not tracking", false, false, 0.1f, 0, 0, 0},
        {"too quiet", false, true, 0.0f, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LaneRig rig;
        auto lane = rig.lane(24000, c.is_self, c.track);
        fill(*lane, 4800, c.amplitude);
        // Set after the fill, so the expected values prove that the window counts from the drain
        // and not from the push.
        rig.now = 10'000;
        drain(*lane, 480);
        EXPECT_EQ(rig.windows.peer_tts_audible_until_ms.load(), c.peer_until);
        EXPECT_EQ(rig.windows.self_tts_audible_until_ms.load(), c.self_until);
        EXPECT_EQ(rig.windows.self_tts_last_audible_ms.load(), c.self_last);
    }
}

TEST(OutputLane, PresenterHoldWaitsWhileThePresenterSpeaks) {
    testing::RecordingLogSink log;
    const auto capture = log.capture_process_log();
    LaneRig rig;
    auto lane = rig.lane(24000, true, true, /*hold=*/true);
    // Far beyond every clock value used below, so only the time limit can end the wait.
    rig.windows.presenter_speaking_until_ms = 1'000'000;
    fill(*lane, 4800);
    const std::size_t queued = lane->queued();
    // The wait is counted from the first held drain at 5,000 ms. The speech was queued at 1,000
    // ms, so counting from the push would have started playback at 11,000 ms, inside this loop.
    // Each held drain renews the waiting mark to 150 ms ahead.
    for (std::uint64_t t = 5'000; t < 15'000; t += 500) {
        rig.now = t;
        EXPECT_EQ(peak(drain(*lane, 240)), 0.0f) << t;
        EXPECT_EQ(rig.windows.hold_waiting_until_ms.load(), t + 150);
    }
    EXPECT_EQ(lane->queued(), queued);
    rig.now = 15'000;  // ten seconds after the wait began
    EXPECT_GT(peak(drain(*lane, 240)), 0.01f);
    EXPECT_TRUE(lane->hold_playing());
    lane->observe_speed();  // the pushing side writes what the render thread deferred
    EXPECT_THAT(
        log.formatted(),
        Contains("WARN audio: audio_output[hold]: presenter kept talking ≥10000 ms — starting the queued translation "
                 "anyway"));
}

TEST(OutputLane, PresenterHoldPlaysATurnWhenThePresenterIsSilent) {
    LaneRig rig;
    auto lane = rig.lane(24000, true, true, /*hold=*/true);
    rig.now = 20'000;
    // The presenter's window ended a second before the current time, so the prebuffer is the only
    // thing left to wait for.
    rig.windows.presenter_speaking_until_ms = 19'000;
    lane->push_pcm16(speech(2400));
    ASSERT_LT(lane->queued(), lane->prebuffer());
    EXPECT_EQ(peak(drain(*lane, 240)), 0.0f);  // not yet 200 ms queued
    EXPECT_FALSE(lane->hold_playing());
    fill(*lane, lane->prebuffer());
    EXPECT_GT(peak(drain(*lane, 240)), 0.01f);
    EXPECT_TRUE(lane->hold_playing());

    // The turn plays out the queue, then silence until the self window has passed.
    drain(*lane, lane->queued());
    EXPECT_TRUE(lane->hold_playing());
    // The last audible drain ran at 20,000 ms, so the window ends at 20,600. At 20,599 the turn is
    // still held open; at 20,600 it is over, so the end itself is outside the window.
    rig.now = rig.windows.self_tts_audible_until_ms.load() - 1;
    drain(*lane, 240);
    EXPECT_TRUE(lane->hold_playing());
    rig.now = rig.windows.self_tts_audible_until_ms.load();
    drain(*lane, 240);
    EXPECT_FALSE(lane->hold_playing());
}

TEST(OutputLane, FlushKeepsFiveMillisecondsFadingToZero) {
    // Two lanes with identical input stand side by side: the unflushed one supplies the samples
    // the flushed one would have played, so the fade can be checked exactly.
    LaneRig rig_a;
    LaneRig rig_b;
    auto flushed = rig_a.lane(48000);
    auto kept = rig_b.lane(48000);
    fill(*flushed, 10'000);
    fill(*kept, 10'000);
    drain(*flushed, 480);  // primed: from now on whatever is queued plays
    drain(*kept, 480);
    ASSERT_EQ(flushed->queued(), kept->queued());
    flushed->flush_tts();
    // 5 ms at 48 kHz are 240 samples. The fade multiplies the first by 239/240 and the last by 0,
    // so the cut ends without a step.
    ASSERT_EQ(flushed->queued(), 240u);
    auto a = drain(*flushed, 240);
    auto b = drain(*kept, 240);
    for (std::size_t i = 0; i < 240; ++i) {
        ASSERT_NEAR(a[i], b[i] * (1.0f - static_cast<float>(i + 1) / 240.0f), 1e-6) << i;
    }
    EXPECT_EQ(a[239], 0.0f);
    // The restarted stretcher holds the next chunk until it has a frame: nothing new is queued from 400 samples.
    flushed->push_pcm16(speech(400));
    EXPECT_EQ(flushed->queued(), 0u);
}

TEST(OutputLane, QueueKeepsTheNewestSixtySeconds) {
    LaneRig rig;
    // A low rate keeps the cap small, at 480,000 samples. Even at double speed, 140 s leave 70 s
    // or 560,000 samples, so the cap is certain to be reached.
    auto lane = rig.lane(8000);
    auto chunk = test::pcm16(std::vector<float>(24000, 0.0f));
    for (int i = 0; i < 140; ++i) {  // 140 s of (silent) speech, at most halved by the speed-up
        lane->push_pcm16(chunk);
    }
    EXPECT_EQ(lane->queued(), lane->queue_max());
    EXPECT_EQ(lane->queue_max(), 60u * 8000u);
}

TEST(OutputLane, PushFlushAndRenderRunConcurrently) {
    LaneRig rig;
    auto lane = rig.lane(48000, true, true);
    std::atomic<bool> done{false};
    std::thread render([&] {
        std::vector<float> buffer(480);
        while (!done) {
            lane->drain_mono(buffer);
            for (float x : buffer) {
                // Speech and microphone are both playing here, so their sum has to stay within
                // full scale too.
                ASSERT_LE(std::fabs(x), 1.0f);
            }
        }
    });
    std::thread mic([&] {
        auto frame = speech(1200, 0.3f, 180.0f);
        while (!done) {
            ASSERT_TRUE(lane->push_mic(frame));
        }
    });
    auto chunk = speech(2400);
    for (int i = 0; i < 200; ++i) {
        lane->push_pcm16(chunk);
        lane->observe_speed();
        // Flushes fall at 0, 37, 74 and so on up to 185, between pushes and while the other two
        // threads keep running.
        if (i % 37 == 0) {
            lane->flush_tts();
        }
    }
    // Both loops run until this is set, and joining them before the checks below means the queues
    // are no longer changing.
    done = true;
    render.join();
    mic.join();
    EXPECT_LE(lane->queued(), lane->queue_max());
    // Half a second at 48 kHz, the same limit in time as the 12,000 samples of the 24 kHz lane in
    // the next test.
    EXPECT_LE(lane->mic_queued(), 24000u);
}

TEST(VirtualMicLane, PassesTheMicrophoneThroughAndCapsItsQueue) {
    LaneRig rig;
    auto lane = rig.lane(24000, true, false);
    std::vector<float> mic(1200, 0.25f);
    // A different last sample exposes the delay of one: out[1199] must be mic[1198], which is
    // 0.25, while -0.5 stays in the resampler for the next push.
    mic.back() = -0.5f;
    ASSERT_TRUE(lane->push_mic(test::pcm16(mic)));
    auto out = drain(*lane, 1200);
    EXPECT_EQ(out[0], 0.0f);  // the resampler's carried sample
    for (std::size_t i = 1; i < 1200; ++i) {
        ASSERT_NEAR(out[i], mic[i - 1], 1e-4) << i;
    }

    for (int i = 0; i < 20; ++i) {  // 1 s pushed, nothing drained
        std::vector<float> frame(1200, static_cast<float>(i) / 40.0f);
        ASSERT_TRUE(lane->push_mic(test::pcm16(frame)));
        // The cap must hold after every push, not only at the end. 20 frames of 1200 make 24,000
        // samples, so the older half is dropped along the way.
        ASSERT_LE(lane->mic_queued(), 12000u);
    }
    auto kept = drain(*lane, 12000);
    EXPECT_NEAR(kept.back(), 19.0f / 40.0f, 1e-4);  // newest kept, oldest dropped
    // The oldest kept sample is the one the resampler carried from frame 9, then frame 10 begins.
    EXPECT_NEAR(kept[0], 9.0f / 40.0f, 1e-4);
    EXPECT_NEAR(kept[1], 10.0f / 40.0f, 1e-4);
}

TEST(VirtualMicLane, OddOrEmptyMicIsIgnoredAndAClosedSinkRefuses) {
    LaneRig rig;
    auto lane = rig.lane(48000, true, false);
    // Three bytes are no whole number of samples. Bad or empty input counts as success with
    // nothing queued, so an error from push_mic is left to mean that the sink is closed.
    EXPECT_TRUE(lane->push_mic(std::vector<std::uint8_t>(3, 1)));
    EXPECT_TRUE(lane->push_mic({}));
    EXPECT_EQ(lane->mic_queued(), 0u);
    lane->close();
    auto refused = lane->push_mic(speech(1200));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "sink closed");
}

}  // namespace
}  // namespace halvet
