/*
 * Checks the time windows that tell whether audio was recently audible, the taps that copy audio
 * to a recorder, and the record mix. The tap tests install a callback, push samples through a slot
 * or through the speech taps, and then look at what arrived and with which timestamp. Real threads
 * are used twice: to show that concurrent raises keep the maximum, and that detaching a tap waits
 * for a call in progress. One test works on the process-wide microphone and system taps, so it
 * detaches both before it ends.
 */
#include "app/core/audio/activity.h"
#include "app/core/audio/record_mix.h"
#include "app/core/audio/record_tap.h"
#include "app/core/audio/tts_record_tap.h"
#include "app/core/tests/audio/audio_signals.h"
#include "testing/recording_log_sink.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace halvet {
namespace {

using ::testing::ElementsAre;

// Each tap call adds one entry to both vectors, so calls[i] and timestamps[i] belong together.
// There is no lock, so a tap that fills it must be called from one thread at a time.
struct Recorded {
    std::vector<std::vector<std::int16_t>> calls;
    std::vector<std::uint64_t> timestamps;
};

// The callback keeps its own shared_ptr, so the record's use count shows whether the callback is
// still alive. The samples are copied because the span is only a view for the time of the call.
RecordTap recording_tap(std::shared_ptr<Recorded> into) {
    return [into](std::span<const std::int16_t> samples, std::uint64_t ts) {
        into->calls.emplace_back(samples.begin(), samples.end());
        into->timestamps.push_back(ts);
    };
}

TEST(ActivityWindows, ClosedUntilWrittenThenOpenForTheirSpan) {
    ActivityWindows w;
    EXPECT_FALSE(w.peer_tts_recently_active(0));
    EXPECT_FALSE(w.system_audio_recently_active(0));

    // The deadline itself is already outside the window: raised to 10'600, it is open at 10'599
    // and closed at 10'600.
    ActivityWindows::raise(w.peer_tts_audible_until_ms, 10'000 + 600);
    EXPECT_TRUE(w.peer_tts_recently_active(10'599));
    EXPECT_FALSE(w.peer_tts_recently_active(10'600));
    ActivityWindows::raise(w.peer_tts_audible_until_ms, 10'300 + 600);
    EXPECT_TRUE(w.peer_tts_recently_active(10'899));
    EXPECT_FALSE(w.peer_tts_recently_active(10'900));
    // A raise never shortens a window.
    ActivityWindows::raise(w.peer_tts_audible_until_ms, 10'100);
    EXPECT_EQ(w.peer_tts_audible_until_ms.load(), 10'900u);
}

// Skipping at 5'000 leaves at most 200 ms: 5'550 comes back to 5'200, 5'100 already ends earlier
// and stays, and 0 stays closed.
TEST(ActivityWindows, SkipPullsTheSelfWindowBackButNeverExtendsIt) {
    struct Case {
        std::uint64_t before;
        std::uint64_t after;
    };
    for (auto c : {Case{5'550, 5'200}, Case{5'100, 5'100}, Case{0, 0}}) {
        ActivityWindows w;
        w.self_tts_audible_until_ms = c.before;
        w.skip_self_tts(5'000);
        EXPECT_EQ(w.self_tts_audible_until_ms.load(), c.after) << c.before;
    }
}

// The threads write i * 4 + t, so the values do not overlap and the largest is 9'999 * 4 + 3 =
// 39'999. A raise that loaded, compared and stored in separate steps could let a smaller value
// overwrite a larger one.
TEST(ActivityWindows, ConcurrentRaisesKeepTheMaximum) {
    ActivityWindows w;
    std::vector<std::thread> threads;
    for (std::uint64_t t = 0; t < 4; ++t) {
        threads.emplace_back([&w, t] {
            for (std::uint64_t i = 0; i < 10'000; ++i) {
                ActivityWindows::raise(w.hold_waiting_until_ms, i * 4 + t);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(w.hold_waiting_until_ms.load(), 39'999u);
}

TEST(TtsRecordTaps, ConvertsToSixteenBitsWithTimestampZero) {
    TtsRecordTaps taps;
    auto got = std::make_shared<Recorded>();
    taps.set_tap(false, recording_tap(got));
    const std::vector<float> samples = {1.2f, -1.0f, 0.5f, -1.5f, 0.0f};
    taps.forward(false, samples);
    taps.forward(true, samples);  // no self tap: nothing
    ASSERT_EQ(got->calls.size(), 1u);
    EXPECT_THAT(got->calls[0], ElementsAre(32767, -32767, 16383, -32767, 0));
    EXPECT_THAT(got->timestamps, ElementsAre(0u));
}

// Two bytes make a sample and an odd last byte is left out: 5 bytes give 2 samples. With no whole
// sample the tap is still called once, with an empty span.
TEST(TtsRecordTaps, RecordOnlyDeliversWholeSamplesEvenWhenEmpty) {
    struct Case {
        std::size_t bytes;
        std::size_t samples;
    };
    for (auto c : {Case{5, 2}, Case{1, 0}, Case{0, 0}}) {
        TtsRecordTaps taps;
        auto got = std::make_shared<Recorded>();
        taps.set_tap(true, recording_tap(got));
        std::vector<std::uint8_t> pcm(c.bytes, 0x10);
        taps.record_only(true, pcm);
        ASSERT_EQ(got->calls.size(), 1u) << c.bytes;
        EXPECT_EQ(got->calls[0].size(), c.samples) << c.bytes;
    }
}

TEST(TtsRecordTaps, RecordOnlyNormalisesAndInstallingRestartsTheNormaliser) {
    TtsRecordTaps taps;
    auto quiet = test::pcm16(test::sine(4800, 300.0f, 0.02f));

    // Without a tap nothing is normalised: the record normaliser keeps its fresh state.
    taps.record_only(true, quiet);
    EXPECT_FLOAT_EQ(taps.record_gain_db(true), 0.0f);

    auto got = std::make_shared<Recorded>();
    taps.set_tap(true, recording_tap(got));
    taps.record_only(true, quiet);
    EXPECT_GT(taps.record_gain_db(true), 10.0f);  // quiet speech is lifted toward -19 dBFS
    ASSERT_EQ(got->calls.size(), 1u);
    // The input peaks near 0.02 * 32767 = 655, so a peak above 2000 shows that the gain was
    // applied to the samples and not merely reported.
    EXPECT_GT(*std::max_element(got->calls[0].begin(), got->calls[0].end()), 2000);

    // Installing a tap again, even one that fills the same record, takes the gain back to 0 dB, so
    // a new recording does not start with the gain of the last one.
    taps.set_tap(true, recording_tap(got));
    EXPECT_FLOAT_EQ(taps.record_gain_db(true), 0.0f);
    EXPECT_FLOAT_EQ(taps.record_gain_db(false), 0.0f);
}

TEST(RecordTapSlot, NoTapCallsNothingAndPcmIsConvertedWithItsTimestamp) {
    RecordTapSlot slot;
    // The low byte comes first: 0x00, 0x80 is 0x8000, the lowest 16-bit value. The final 0x7f has
    // no partner and is dropped.
    const std::vector<std::uint8_t> bytes = {0x01, 0x00, 0xff, 0xff, 0x00, 0x80, 0x7f};  // 1, -1, -32768, odd byte
    push_pcm16_to_tap(slot, bytes, 42);  // nothing installed: nothing happens

    auto got = std::make_shared<Recorded>();
    slot.set(recording_tap(got));
    push_pcm16_to_tap(slot, bytes, 42);
    ASSERT_EQ(got->calls.size(), 1u);
    EXPECT_THAT(got->calls[0], ElementsAre(1, -1, -32768));
    EXPECT_THAT(got->timestamps, ElementsAre(42u));
}

TEST(RecordTapSlot, AttachAndDetachAreLoggedAndTheOldTapIsDropped) {
    testing::RecordingLogSink log;
    const auto capture = log.capture_process_log();
    auto first = std::make_shared<Recorded>();
    auto second = std::make_shared<Recorded>();
    audio_capture::set_mic_record_tap(recording_tap(first));
    audio_capture::set_mic_record_tap(recording_tap(second));
    // Only the local pointer is left once the slot has let go of the first callback.
    EXPECT_EQ(first.use_count(), 1);  // the replaced callback was released
    audio_capture::push_to_mic_tap(test::pcm16(std::vector<float>{0.5f}), 7);
    // This test attached no system tap, yet the detach is still logged. Replacing a tap, in
    // contrast, logs a second "attached" and no "detached".
    scstream_capture::set_system_record_tap(std::nullopt);
    audio_capture::set_mic_record_tap(std::nullopt);
    EXPECT_EQ(second.use_count(), 1);
    EXPECT_TRUE(first->calls.empty());
    EXPECT_EQ(second->calls.size(), 1u);
    EXPECT_THAT(log.formatted(),
                ElementsAre("INFO audio: mic record tap attached", "INFO audio: mic record tap attached",
                            "INFO audio: system record tap detached", "INFO audio: mic record tap detached"));
}

// The flags force the overlap: the callback reports that it is inside, the second thread starts to
// detach, and only then may the callback go on. It then records whether the detach finished before
// it returned.
TEST(RecordTapSlot, DetachWaitsForARunningCallAndTheTapIsNeverCalledAgain) {
    RecordTapSlot slot;
    std::atomic<bool> inside{false};
    std::atomic<bool> release{false};
    std::atomic<bool> detach_started{false};
    std::atomic<bool> detached{false};
    std::atomic<bool> detached_while_inside{false};
    std::atomic<int> calls{0};
    slot.set([&](std::span<const std::int16_t>, std::uint64_t) {
        ++calls;
        inside = true;
        while (!release) {
            std::this_thread::yield();
        }
        // Give the detaching thread every chance to (wrongly) finish while this call still runs.
        for (int i = 0; i < 2000 && !detached; ++i) {
            std::this_thread::yield();
        }
        detached_while_inside = detached.load();
    });

    std::thread audio([&] { slot.call({}, 0); });
    while (!inside) {
        std::this_thread::yield();
    }
    std::thread ui([&] {
        detach_started = true;
        slot.set(std::nullopt);
        detached = true;
    });
    // The flag is set just before set() is called, so the detaching thread may not have reached
    // the slot yet. The yields inside the callback give it time to get there.
    while (!detach_started) {
        std::this_thread::yield();
    }
    release = true;
    audio.join();
    ui.join();
    EXPECT_FALSE(detached_while_inside);
    // With no tap installed, call() returns false, and the count stays at 1.
    EXPECT_FALSE(slot.call({}, 0));
    EXPECT_EQ(calls, 1);
}

// Publishing does not make a mix present, and clearing an absent one leaves it absent.
TEST(RecordMix, StaysAbsentAndPassesAudioThrough) {
    const std::vector<std::uint8_t> bytes = {1, 2, 3, 4};
    record_mix::mix(bytes);
    record_mix::publish(bytes);
    EXPECT_FALSE(record_mix::present());
    record_mix::clear();
    EXPECT_FALSE(record_mix::present());
    EXPECT_THAT(bytes, ElementsAre(1, 2, 3, 4));
}

}  // namespace
}  // namespace halvet
