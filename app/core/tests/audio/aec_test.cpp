#include "app/core/audio/aec.h"

#include "app/core/audio/audio_globals.h"
#include "app/core/tests/audio/audio_signals.h"
#include "base/clock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

namespace halvet {
namespace {

constexpr std::size_t kFrame = 1200;  // 50 ms at 24 kHz
constexpr std::size_t kRate = 24000;

std::unique_ptr<Aec> make_aec(std::uint64_t now = 0) {
    auto aec = Aec::create(now);
    EXPECT_TRUE(aec) << aec.error();
    return std::move(*aec);
}

std::vector<std::uint8_t> frame_bytes(std::int16_t value, std::size_t samples = kFrame) {
    return test::pcm16(std::vector<float>(samples, static_cast<float>(value) / 32767.0f));
}

// A loudspeaker heard by the microphone: a delayed, attenuated copy of the far end with two weaker reflections.
std::vector<float> room_echo(const std::vector<float>& far) {
    struct Tap {
        std::size_t delay;
        float gain;
    };
    const Tap taps[] = {{480, 0.5f}, {720, 0.2f}, {1100, 0.1f}};  // 20, 30 and 46 ms
    std::vector<float> echo(far.size(), 0.0f);
    for (std::size_t i = 0; i < far.size(); ++i) {
        for (auto tap : taps) {
            if (i >= tap.delay) {
                echo[i] += tap.gain * far[i - tap.delay];
            }
        }
    }
    return echo;
}

// Normalised correlation at lag 0.
double correlation(std::span<const float> a, std::span<const float> b) {
    double ab = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        ab += static_cast<double>(a[i]) * b[i];
    }
    return ab / std::sqrt(test::energy(a) * test::energy(b) + 1e-12);
}

double energy_db(std::span<const float> x) {
    return 10.0 * std::log10(test::energy(x) + 1e-12);
}

struct EchoRun {
    std::vector<float> mic;
    std::vector<float> out;  // the processed microphone, reassembled by frame timestamp
};

// Far end and microphone arrive as 50 ms frames stamped on one clock, the reference first, as the system channel
// delivers them; every released frame is collected.
EchoRun run_canceller(const std::vector<float>& far, const std::vector<float>& mic) {
    auto aec = make_aec();
    EchoRun run{mic, std::vector<float>(mic.size(), 0.0f)};
    std::vector<AecFrame> ready;
    const std::size_t frames = mic.size() / kFrame;
    for (std::size_t k = 0; k < frames; ++k) {
        const std::uint64_t ts = k * 50;
        auto far_frame = std::span<const float>(far).subspan(k * kFrame, kFrame);
        auto mic_frame = std::span<const float>(mic).subspan(k * kFrame, kFrame);
        aec->feed_render(test::pcm16(far_frame), ts);
        aec->submit_capture(test::pcm16(mic_frame), ts, ts + 5, ready);
    }
    for (const auto& frame : ready) {
        auto samples = test::floats(frame.bytes.span());
        std::copy(samples.begin(), samples.end(),
                  run.out.begin() + static_cast<long>(frame.timestamp_ms / 50 * kFrame));
    }
    return run;
}

std::span<const float> window(const std::vector<float>& x, double from_s, double to_s) {
    return std::span<const float>(x).subspan(static_cast<std::size_t>(from_s * kRate),
                                             static_cast<std::size_t>((to_s - from_s) * kRate));
}

bool between(std::size_t i, double from_s, double to_s) {
    return i >= from_s * kRate && i < to_s * kRate;
}

TEST(EchoCanceller, RemovesTheEchoAndKeepsNearEndSpeech) {
    const std::size_t n = 16 * kRate;
    auto far = test::babble(n, 0.25f, 1);
    auto near = test::voiced(n, 0.2f, 140.0f);
    // The far end talks 0-10 s and 13-16 s; the near end talks alone 10.5-12.5 s and over the far end 14-16 s.
    for (std::size_t i = 0; i < n; ++i) {
        if (!between(i, 0, 10) && !between(i, 13, 16)) {
            far[i] = 0.0f;
        }
        if (!between(i, 10.5, 12.5) && !between(i, 14, 16)) {
            near[i] = 0.0f;
        }
    }
    auto echo = room_echo(far);
    std::vector<float> mic(n);
    for (std::size_t i = 0; i < n; ++i) {
        mic[i] = echo[i] + near[i];
    }
    auto run = run_canceller(far, mic);

    // Echo return loss enhancement once converged (echo only, 6-10 s).
    const double erle = energy_db(window(run.mic, 6, 10)) - energy_db(window(run.out, 6, 10));
    RecordProperty("erle_db", std::to_string(erle));
    std::printf("echo return loss enhancement after convergence: %.1f dB\n", erle);
    EXPECT_GE(erle, 10.0);

    // The near end alone passes unharmed.
    EXPECT_NEAR(energy_db(window(run.out, 10.5, 12.5)), energy_db(window(near, 10.5, 12.5)), 1.5);

    // Double talk: the output still carries the near talker (within 6 dB) and no longer the echo.
    const auto out_dt = window(run.out, 14.5, 16);
    const double near_loss = energy_db(window(near, 14.5, 16)) - energy_db(out_dt);
    std::printf("near-end loss in double talk: %.1f dB\n", near_loss);
    EXPECT_LE(near_loss, 6.0);
    EXPECT_GT(correlation(out_dt, window(near, 14.5, 16)), 0.35);
    EXPECT_LT(std::fabs(correlation(out_dt, window(echo, 14.5, 16))), 0.1);
}

TEST(EchoCanceller, WithoutReferenceFramesLeaveAfterOneSecondOnePerCall) {
    auto aec = make_aec();
    std::vector<AecFrame> ready;
    for (std::uint64_t k = 0; k < 30; ++k) {
        const std::uint64_t now = k * 50;
        const auto status = aec->submit_capture(frame_bytes(static_cast<std::int16_t>(k)), now, now, ready);
        if (k < 20) {
            EXPECT_EQ(status, CaptureStatus::Pending) << k;
        } else {
            ASSERT_EQ(status, CaptureStatus::Ready) << k;
        }
    }
    ASSERT_EQ(ready.size(), 10u);
    for (std::size_t i = 0; i < ready.size(); ++i) {
        EXPECT_EQ(ready[i].timestamp_ms, i * 50);  // each released 1000 ms after it was queued
        EXPECT_EQ(ready[i].bytes.size(), kFrame * 2);
    }
}

TEST(EchoCanceller, SteadyReferenceReleasesOneFramePerFrameAfterTheLag) {
    auto aec = make_aec();
    std::vector<AecFrame> ready;
    for (std::uint64_t k = 0; k < 20; ++k) {
        const std::uint64_t ts = 1'000 + k * 50;
        aec->feed_render(frame_bytes(0), ts);
        ready.clear();
        aec->submit_capture(frame_bytes(100), ts, 5'000 + k, ready);
        if (k < 2) {
            EXPECT_TRUE(ready.empty());
        } else {
            // A frame leaves once the reference reaches 60 ms past its start: with the reference frame two later.
            ASSERT_EQ(ready.size(), 1u) << k;
            EXPECT_EQ(ready[0].timestamp_ms, ts - 100);
        }
    }
}

TEST(EchoCanceller, LateReferenceBurstReleasesEveryWaitingFrameAtOnce) {
    auto aec = make_aec();
    std::vector<AecFrame> ready;
    // 0.8 s of microphone with no reference: everything waits.
    for (std::uint64_t k = 0; k < 16; ++k) {
        EXPECT_EQ(aec->submit_capture(frame_bytes(10), k * 50, k * 50, ready), CaptureStatus::Pending);
    }
    // The reference arrives in a burst, further ahead than the newest microphone frame needs.
    for (std::uint64_t k = 0; k < 20; ++k) {
        aec->feed_render(frame_bytes(0), k * 50);
    }
    EXPECT_EQ(aec->submit_capture(frame_bytes(10), 800, 800, ready), CaptureStatus::Ready);
    // All seventeen come out in this one call: the microphone is not left running behind.
    ASSERT_EQ(ready.size(), 17u);
    for (std::size_t i = 0; i < ready.size(); ++i) {
        EXPECT_EQ(ready[i].timestamp_ms, i * 50);
    }
    EXPECT_EQ(aec->capture_queued(), 0u);
    // Reference frames up to the last deadline (860 ms) were consumed, later ones wait.
    EXPECT_EQ(aec->render_queued(), 2u);
}

TEST(EchoCanceller, PartialTrailingBlockIsReturnedUnprocessed) {
    auto aec = make_aec();
    auto samples = test::babble(1300, 0.3f, 7);
    auto bytes = test::pcm16(samples);
    std::vector<AecFrame> ready;
    aec->feed_render(frame_bytes(0), 1'000);
    ASSERT_EQ(aec->submit_capture(bytes, 0, 0, ready), CaptureStatus::Ready);
    ASSERT_EQ(ready.size(), 1u);
    auto out = ready[0].bytes.span();
    ASSERT_EQ(out.size(), bytes.size());
    EXPECT_TRUE(std::equal(out.begin() + 2400, out.end(), bytes.begin() + 2400));  // the last 100 samples
    EXPECT_FALSE(std::equal(out.begin(), out.begin() + 2400, bytes.begin()));      // the high-pass filter ran
}

TEST(EchoCanceller, ReferenceQueueKeepsTheNewestTwoHundredFrames) {
    auto aec = make_aec();
    for (std::uint64_t k = 0; k < 250; ++k) {
        aec->feed_render(frame_bytes(0), k * 50);
    }
    EXPECT_EQ(aec->render_queued(), 200u);
    // The oldest 50 are gone: a microphone frame at 2.5 s consumes reference frames 50..51 (deadline 2560 ms).
    std::vector<AecFrame> ready;
    aec->submit_capture(frame_bytes(0), 2'500, 0, ready);
    EXPECT_EQ(aec->render_queued(), 198u);
}

TEST(EchoCancellerSwitch, OffPassesThroughAndEnablingStartsFresh) {
    clock::ManualClock manual;
    clock::ScopedClock scoped(manual);
    aec::disable();
    std::vector<AecFrame> ready;
    aec::feed_render(frame_bytes(0), 0);
    EXPECT_EQ(aec::submit_capture(frame_bytes(0), 0, ready), CaptureStatus::Off);
    EXPECT_FALSE(audio::AEC_ENABLED.load());
    EXPECT_FALSE(aec::created_at_ms());

    ASSERT_TRUE(aec::enable());
    EXPECT_TRUE(audio::AEC_ENABLED.load());
    const std::uint64_t t0 = manual.monotonic_ms();
    EXPECT_EQ(aec::created_at_ms(), t0);
    EXPECT_EQ(aec::submit_capture(frame_bytes(1), t0, ready), CaptureStatus::Pending);

    // Enabling again drops the waiting frame with the old canceller.
    manual.advance(std::chrono::milliseconds(400));
    ASSERT_TRUE(aec::enable());
    EXPECT_EQ(aec::created_at_ms(), t0 + 400);
    EXPECT_EQ(aec::submit_capture(frame_bytes(2), t0 + 400, ready), CaptureStatus::Pending);
    // Without reference the frame leaves one second after it was queued, on the shared clock.
    manual.advance(std::chrono::milliseconds(999));
    EXPECT_EQ(aec::submit_capture(frame_bytes(3), t0 + 1'399, ready), CaptureStatus::Pending);
    manual.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(aec::submit_capture(frame_bytes(4), t0 + 1'400, ready), CaptureStatus::Ready);
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_EQ(ready[0].timestamp_ms, t0 + 400);

    aec::disable();
    EXPECT_FALSE(audio::AEC_ENABLED.load());
    EXPECT_FALSE(aec::created_at_ms());
    EXPECT_EQ(aec::submit_capture(frame_bytes(0), t0, ready), CaptureStatus::Off);
}

}  // namespace
}  // namespace halvet
