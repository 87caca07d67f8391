/*
 * Checks the microphone path: choosing an input device, opening it, turning its audio into 24 kHz
 * mono frames of 1200 samples, and sending them over a channel. The accumulator tests push samples
 * straight in, drain the resampler and then take frames or look at what is left. The fixture tests
 * open a microphone on a fake audio system whose captures are fed by hand, or on a real sound
 * server where one is required. The selected device and the live flag are process-wide, so the
 * fixture clears the first around each test and a scope guard restores the second.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "app/core/audio/audio_capture.h"
#include "app/core/audio/audio_globals.h"
#include "app/core/audio/pcm.h"
#include "app/core/platform/audio_system.h"
#include "app/core/testing/fake_audio_system.h"
#include "app/core/tests/audio_device_support.h"
#include "app/core/tests/audio_signals.h"
#include "base/clock.h"
#include "testing/recording_log_sink.h"

namespace halvet {
namespace {

using platform::AudioDevice;
using platform::SampleFormat;

// Decodes a frame's bytes so that tests can compare sample values. The conversion appends, so the
// vector has to start empty.
std::vector<std::int16_t> frame_samples(const SharedBytes& bytes) {
    std::vector<std::int16_t> out;
    pcm::append_i16_from_pcm16(bytes.span(), out);
    return out;
}

// Sets the process-wide live flag for a scope. The old value is fetched in the same atomic step
// that sets the new one and is put back on destruction, so guards can be nested: an inner false
// inside an outer true ends with true again.
class MicLive {
public:
    explicit MicLive(bool live) : m_previous(audio::MIC_LIVE.exchange(live)) {}
    ~MicLive() { audio::MIC_LIVE.store(m_previous); }

private:
    bool m_previous;
};

// Going from 48 kHz to 24 kHz halves the count, so 2400 stereo input frames become the 1200
// samples of one 50 ms frame. The ten callbacks leave no remainder.
TEST(ConvertAccumulator, StereoFloatAt48kGivesOneFramePer2400InputFrames) {
    ConvertAccumulator acc(48000, 2);
    std::size_t frames = 0;
    // 10 callbacks of 480 stereo frames: 4800 input frames are exactly two 50 ms frames.
    for (int cb = 0; cb < 10; ++cb) {
        std::vector<float> interleaved(960);
        for (std::size_t i = 0; i < 480; ++i) {
            interleaved[2 * i] = 0.2f;      // left
            interleaved[2 * i + 1] = 0.0f;  // right
        }
        acc.push_f32(interleaved);
        acc.drain_resampler(false);
        while (auto frame = acc.next_frame()) {
            ++frames;
            const auto samples = frame_samples(*frame);
            ASSERT_EQ(samples.size(), 1200u);
            // Sample 600 lies in the middle of the frame, away from its edges. Left 0.2 and right
            // 0.0 average to 0.1.
            EXPECT_EQ(samples[600], pcm::f32_to_i16(0.1f));  // the average of the two channels
        }
    }
    EXPECT_EQ(frames, 2u);
    EXPECT_TRUE(acc.pcm().empty());
}

// Even at equal rates an output sample needs the input sample after it. Three samples in therefore
// give two out, and the third waits in mono() for the next push.
TEST(ConvertAccumulator, MonoAt24kPassesThroughHoldingTheLastSampleBack) {
    ConvertAccumulator acc(24000, 1);
    const std::vector<std::int16_t> first{100, 200, 300};
    acc.push_i16(first);
    acc.drain_resampler(false);
    // The samples pass through float on their way, so the expected values take the same conversion
    // instead of being written as 100 and 200.
    EXPECT_EQ(acc.pcm(), (std::vector<std::int16_t>{pcm::f32_to_i16(100 / 32768.0f), pcm::f32_to_i16(200 / 32768.0f)}));
    EXPECT_EQ(acc.mono().size(), 1u);

    // A single sample has no successor, so nothing comes out and no block is counted. The second
    // push releases the first sample.
    ConvertAccumulator single(24000, 1);
    const std::vector<std::int16_t> one{1000};
    single.push_i16(one);
    single.drain_resampler(false);
    EXPECT_TRUE(single.pcm().empty());
    EXPECT_EQ(single.blocks(), 0u);
    single.push_i16(one);
    single.drain_resampler(false);
    EXPECT_EQ(single.pcm().size(), 1u);
}

// Up to 0.9 the value is unchanged. Above it the excess is bent by tanh in steps of 0.1: 1.0 gives
// 0.9 + 0.1 * tanh(1) = 0.976, and huge inputs approach 1.0. Negative values mirror this. NaN
// passes through the clipper and becomes 0 only in the 16-bit conversion.
TEST(ConvertAccumulator, SoftClipAboveNinetyPercent) {
    EXPECT_EQ(capture_soft_clip(0.9f), 0.9f);
    EXPECT_EQ(capture_soft_clip(-0.9f), -0.9f);
    EXPECT_NEAR(capture_soft_clip(1.0f), 0.9f + 0.1f * std::tanh(1.0f), 1e-5f);
    EXPECT_NEAR(capture_soft_clip(-1.0f), -0.976f, 1e-3f);
    EXPECT_LE(pcm::f32_to_i16(capture_soft_clip(1e6f)), 32767);
    EXPECT_TRUE(std::isnan(capture_soft_clip(NAN)));
    EXPECT_EQ(pcm::f32_to_i16(capture_soft_clip(NAN)), 0);
}

// The first argument has to be true. If the second is false, the last two being true does not
// matter; if it is true, either of the last two is enough to forbid adaptation.
TEST(ConvertAccumulator, AdaptationRule) {
    EXPECT_FALSE(mic_adapt_allowed(false, false, false, false));
    EXPECT_TRUE(mic_adapt_allowed(true, false, true, true));  // headphones: echo cannot reach the mic
    EXPECT_TRUE(mic_adapt_allowed(true, true, false, false));
    EXPECT_FALSE(mic_adapt_allowed(true, true, true, false));
    EXPECT_FALSE(mic_adapt_allowed(true, true, false, true));
}

// Builds one entry for the fake's source list. The bus is the same for all of them, so entries
// differ only in what the caller passes.
AudioDevice source(std::string name, std::string description, bool is_default, SampleFormat format,
                   std::uint32_t rate = 48000, std::uint32_t channels = 1) {
    AudioDevice d;
    d.name = std::move(name);
    d.description = std::move(description);
    d.is_default = is_default;
    d.bus = "pci";
    d.format = {format, rate, channels};
    return d;
}

// The selected input device outlives a test, so it is cleared before and after each one. A
// leftover selection would steer the device choice of the next test.
class MicrophoneTest : public ::testing::Test {
protected:
    void SetUp() override { audio_capture::set_input_device(std::nullopt); }
    void TearDown() override { audio_capture::set_input_device(std::nullopt); }
    std::shared_ptr<platform::FakeAudioSystem> fake = std::make_shared<platform::FakeAudioSystem>();
};

TEST_F(MicrophoneTest, PreferredDeviceFallsBackWhenMissingAndFormatsAreChecked) {
    testing::RecordingLogSink log;
    const auto capture = log.capture_process_log();
    fake->set_sources({source("usb", "USB Mic", false, SampleFormat::S16),
                       source("builtin", "Built-in Microphone", true, SampleFormat::F32)});
    // The preference matches the description here: "USB Mic" finds the source named "usb",
    // although another source is the default.
    audio_capture::set_input_device("USB Mic");
    EXPECT_EQ(audio_capture::select_input_device(*fake)->name, "usb");
    audio_capture::set_input_device("Headset");
    EXPECT_EQ(audio_capture::select_input_device(*fake)->name, "builtin");
    // Index 1 assumes that exactly one line was logged before the fallback warning, so an added
    // log line earlier in the selection would break this check.
    EXPECT_EQ(log.formatted()[1],
              "WARN audio: mic input: selected device 'Headset' not connected — falling back to auto-pick");

    auto [tx, rx] = rt::channel<PcmFrame>();
    // A 32-bit integer card is recorded as float (the server converts); a format the server cannot give is refused.
    fake->set_sources({source("pro", "Pro Interface", true, SampleFormat::S32)});
    ASSERT_TRUE(audio_capture::open_microphone(*fake, tx));
    EXPECT_EQ(fake->captures().back().spec.format.format, SampleFormat::F32);
    fake->set_sources({source("pro", "Pro Interface", true, SampleFormat::Other)});
    auto refused = audio_capture::open_microphone(*fake, tx);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "unsupported sample format: other");
    fake->set_sources({});
    EXPECT_EQ(audio_capture::open_microphone(*fake, tx).error(), "no default input device");
    fake->set_sources({source("builtin", "Built-in Microphone", true, SampleFormat::F32)});
    // A usable source is set first, so the error comes from opening the stream and not from
    // finding no device. The system's text is kept behind a prefix.
    fake->set_open_failure("Connection terminated");
    EXPECT_EQ(audio_capture::open_microphone(*fake, tx).error(), "build_input_stream: Connection terminated");
}

TEST_F(MicrophoneTest, FramesFlowWhileLiveStampedOnTheMonotonicClockAndStopWhenTheConsumerIsGone) {
    clock::ManualClock manual;
    clock::ScopedClock scoped(manual);
    MicLive live(true);
    fake->set_sources({source("builtin", "Built-in Microphone", true, SampleFormat::S16, 24000, 1)});
    auto [tx, rx] = rt::channel<PcmFrame>();
    auto mic = audio_capture::open_microphone(*fake, tx);
    ASSERT_TRUE(mic) << mic.error();
    const auto capture = fake->captures().at(0);
    EXPECT_EQ(capture.spec.device, "builtin");

    std::vector<std::uint8_t> bytes;
    // One sample more than a frame, because the resampler holds the last one back: 1201 in give
    // 1200 out, which are 2400 bytes.
    pcm::append_pcm16_from_f32(test::sine(1201, 440.0f, 0.1f), bytes);
    capture.feed(bytes);
    auto frame = rx.try_recv();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->data.size(), 2400u);
    // The manual clock is not moved, so the stamp is exactly its starting value.
    EXPECT_EQ(frame->timestamp_ms, clock::ManualClock::kDefaultMonotonicMs);
    EXPECT_FALSE(rx.try_recv());

    {
        MicLive off(false);
        capture.feed(bytes);
        EXPECT_FALSE(rx.try_recv());  // converted, then discarded
    }
    { auto drop = std::move(rx); }
    // The receiver was moved into a scope that has just closed, so the channel has no consumer.
    // 24000 samples are a second of audio, enough for many frames, so the failing send is reached.
    std::vector<std::uint8_t> big;
    pcm::append_pcm16_from_f32(test::sine(24000, 440.0f, 0.1f), big);
    capture.feed(big);  // the send fails: pending samples are dropped and nothing more is kept
    capture.feed(big);
    // Releasing the microphone object must close its capture in the audio system.
    mic->reset();
    EXPECT_EQ(fake->open_capture_count(), 0u);
}

TEST_F(MicrophoneTest, RealServerFramesFromAPlayedToneArriveAtTheExpectedLevel) {
    HALVET_REQUIRE_TEST_PULSE();
    auto system = platform::make_audio_system();
    auto sources = system->sources();
    ASSERT_TRUE(sources) << sources.error();
    MicLive live(true);
    // The monitor of the speakers sink stands in for a microphone that hears the tone.
    audio_capture::set_input_device("halvet_test_speakers.monitor");
    auto [tx, rx] = rt::channel<PcmFrame>();
    auto mic = audio_capture::open_microphone(*system, tx);
    ASSERT_TRUE(mic) << mic.error();

    // The process id in the name keeps test processes that run at the same time from overwriting
    // each other's file.
    const auto wav = std::filesystem::temp_directory_path() / fmt::format("halvet-mic-tone-{}.wav", ::getpid());
    test::write_wav_mono16(wav, test::sine(48000 * 2, 440.0f, 0.1f, 48000.0f), 48000);
    test::Child player({"paplay", "--device=halvet_test_speakers", wav.string()});
    ASSERT_GT(player.pid(), 0);
    double loudest = -200.0;
    std::size_t frames = 0;
    // Each poll empties the channel, and the counters live outside the lambda, so results add up
    // across polls. Ten frames are half a second of audio.
    EXPECT_TRUE(test::eventually([&] {
        while (auto frame = rx.try_recv()) {
            ++frames;
            EXPECT_EQ(frame->sample_count(), 1200u);
            EXPECT_EQ(frame->sample_rate, 24000u);
            loudest = std::max(loudest, test::rms_dbfs_i16(frame_samples(frame->data)));
        }
        return loudest > -30.0 && frames >= 10;
    })) << "loudest frame "
        << loudest << " dBFS after " << frames << " frames";
    // A 0.1 sine is -23 dBFS; the normaliser moves it toward -20 by at most +12 dB.
    EXPECT_GT(loudest, -26.0);
    // The largest gain would bring the tone to -23 + 12 = -11 dBFS, just under this bound.
    EXPECT_LT(loudest, -10.0);
    std::filesystem::remove(wav);
}

// The device is chosen twice with the same missing preference, once directly and once inside
// open_microphone, and both have to fall back.
TEST_F(MicrophoneTest, RealServerMissingPreferredDeviceFallsBackToTheDefaultInput) {
    HALVET_REQUIRE_TEST_PULSE();
    testing::RecordingLogSink log;
    const auto capture = log.capture_process_log();
    auto system = platform::make_audio_system();
    audio_capture::set_input_device("No Such Microphone");
    auto chosen = audio_capture::select_input_device(*system);
    ASSERT_TRUE(chosen) << chosen.error();
    EXPECT_TRUE(chosen->is_default);
    auto [tx, rx] = rt::channel<PcmFrame>();
    EXPECT_TRUE(audio_capture::open_microphone(*system, tx));
}

}  // namespace
}  // namespace halvet
