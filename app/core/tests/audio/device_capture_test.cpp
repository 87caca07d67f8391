#include "app/core/audio/audio_capture.h"
#include "app/core/audio/audio_globals.h"
#include "app/core/audio/pcm.h"
#include "app/core/audio/record_tap.h"
#include "app/core/platform/audio_system.h"
#include "app/core/testing/fake_audio_system.h"
#include "app/core/tests/audio/audio_signals.h"
#include "app/core/tests/audio/device_support.h"
#include "base/child_process.h"
#include "base/clock.h"
#include "base/thread.h"
#include "testing/recording_log_sink.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <tuple>

namespace halvet {
namespace {

using platform::AudioDevice;
using platform::SampleFormat;
using test::MicLive;

std::vector<std::int16_t> frame_samples(const SharedBytes& bytes) {
    std::vector<std::int16_t> out;
    pcm::append_i16_from_pcm16(bytes.span(), out);
    return out;
}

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
            EXPECT_EQ(samples[600], pcm::f32_to_i16(0.1f));  // the average of the two channels
        }
    }
    EXPECT_EQ(frames, 2u);
    EXPECT_TRUE(acc.pcm().empty());
}

TEST(ConvertAccumulator, MonoAt24kPassesThroughHoldingTheLastSampleBack) {
    ConvertAccumulator acc(24000, 1);
    const std::vector<std::int16_t> first{100, 200, 300};
    acc.push_i16(first);
    acc.drain_resampler(false);
    EXPECT_EQ(acc.pcm(), (std::vector<std::int16_t>{pcm::f32_to_i16(100 / 32768.0f), pcm::f32_to_i16(200 / 32768.0f)}));
    EXPECT_EQ(acc.mono().size(), 1u);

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

TEST(ConvertAccumulator, SoftClipAboveNinetyPercent) {
    EXPECT_EQ(capture_soft_clip(0.9f), 0.9f);
    EXPECT_EQ(capture_soft_clip(-0.9f), -0.9f);
    EXPECT_NEAR(capture_soft_clip(1.0f), 0.9f + 0.1f * std::tanh(1.0f), 1e-5f);
    EXPECT_NEAR(capture_soft_clip(-1.0f), -0.976f, 1e-3f);
    EXPECT_LE(pcm::f32_to_i16(capture_soft_clip(1e6f)), 32767);
    EXPECT_TRUE(std::isnan(capture_soft_clip(NAN)));
    EXPECT_EQ(pcm::f32_to_i16(capture_soft_clip(NAN)), 0);
}

TEST(ConvertAccumulator, AdaptationRule) {
    EXPECT_FALSE(mic_adapt_allowed(false, false, false, false));
    EXPECT_TRUE(mic_adapt_allowed(true, false, true, true));  // headphones: echo cannot reach the mic
    EXPECT_TRUE(mic_adapt_allowed(true, true, false, false));
    EXPECT_FALSE(mic_adapt_allowed(true, true, true, false));
    EXPECT_FALSE(mic_adapt_allowed(true, true, false, true));
}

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

class MicrophoneTest : public ::testing::Test {
protected:
    void SetUp() override { audio_capture::set_input_device(std::nullopt); }
    void TearDown() override { audio_capture::set_input_device(std::nullopt); }

    // Opens a 24 kHz mono 16-bit default microphone on `tx` into `mic` and `capture`.
    void open_plain_mic(rt::Sender<PcmFrame> tx) {
        fake->set_sources({source("builtin", "Built-in Microphone", true, SampleFormat::S16, 24000, 1)});
        auto opened = audio_capture::open_microphone(*fake, std::move(tx));
        ASSERT_TRUE(opened) << opened.error();
        mic = std::move(*opened);
        capture = fake->captures().back();
    }

    std::shared_ptr<platform::FakeAudioSystem> fake = std::make_shared<platform::FakeAudioSystem>();
    std::unique_ptr<audio_capture::MicStream> mic;
    std::optional<platform::FakeAudioSystem::Capture> capture;
};

TEST_F(MicrophoneTest, PreferredDeviceFallsBackWhenMissingAndFormatsAreChecked) {
    testing::RecordingLogSink log;
    const auto capture = log.capture_process_log();
    fake->set_sources({source("usb", "USB Mic", false, SampleFormat::S16),
                       source("builtin", "Built-in Microphone", true, SampleFormat::F32)});
    audio_capture::set_input_device("USB Mic");
    EXPECT_EQ(audio_capture::select_input_device(*fake)->name, "usb");
    audio_capture::set_input_device("Headset");
    EXPECT_EQ(audio_capture::select_input_device(*fake)->name, "builtin");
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
    fake->set_open_failure("Connection terminated");
    EXPECT_EQ(audio_capture::open_microphone(*fake, tx).error(), "build_input_stream: Connection terminated");
}

// Everything queued on the receiver; called once the microphone is gone, when its thread has sent all it had.
std::vector<PcmFrame> queued_frames(rt::Receiver<PcmFrame>& rx) {
    std::vector<PcmFrame> frames;
    while (auto frame = rx.try_recv()) {
        frames.push_back(std::move(*frame));
    }
    return frames;
}

std::vector<std::uint8_t> s16_bytes(std::size_t samples) {
    std::vector<std::uint8_t> bytes;
    pcm::append_pcm16_from_f32(test::sine(samples, 440.0f, 0.1f), bytes);
    return bytes;
}

// Holds the capture thread inside the record tap until opened.
class TapGate {
public:
    TapGate() {
        audio_capture::set_mic_record_tap([this](std::span<const std::int16_t>, std::uint64_t) {
            std::unique_lock lock(m_mutex);
            m_entered = true;
            m_changed.notify_all();
            m_changed.wait(lock, [&] { return m_open; });
        });
    }
    ~TapGate() {
        open();
        audio_capture::set_mic_record_tap(std::nullopt);
    }
    void wait_entered() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_entered; });
    }
    void open() {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_entered = false;
    bool m_open = false;
};

TEST_F(MicrophoneTest, FramesKeepTheirOrderAndTheArrivalTimeOfTheBufferThatCompletedThem) {
    clock::ManualClock manual;
    clock::ScopedClock scoped(manual);
    MicLive live(true);
    std::vector<std::string> tap_threads;
    audio_capture::set_mic_record_tap(
        [&](std::span<const std::int16_t>, std::uint64_t) { tap_threads.push_back(thread::current_name()); });
    auto [tx, rx] = rt::channel<PcmFrame>();
    ASSERT_NO_FATAL_FAILURE(open_plain_mic(std::move(tx)));
    EXPECT_EQ(capture->spec.device, "builtin");

    // 100 callbacks of 10 ms, the clock moving 10 ms after each. At 24 kHz the last sample waits for its successor,
    // so frame k (from 1) is complete after callback 5k + 1, which arrived at 50k ms.
    const auto bytes = s16_bytes(240);
    for (int callback = 0; callback < 100; ++callback) {
        capture->feed(bytes);
        manual.advance(std::chrono::milliseconds(10));
    }
    mic.reset();
    audio_capture::set_mic_record_tap(std::nullopt);
    const auto frames = queued_frames(rx);
    ASSERT_EQ(frames.size(), 19u);
    for (std::size_t k = 0; k < frames.size(); ++k) {
        EXPECT_EQ(frames[k].data.size(), 2400u);
        EXPECT_EQ(frames[k].timestamp_ms, clock::ManualClock::kDefaultMonotonicMs + 50 * (k + 1)) << k;
    }
    // The callback only queued: conversion and the tap ran on the microphone's own thread.
    EXPECT_EQ(tap_threads, std::vector<std::string>(19, "halvet-mic"));
    EXPECT_EQ(fake->open_capture_count(), 0u);
}

TEST_F(MicrophoneTest, LivenessIsTakenWhenTheBufferArrivesAndAGoneConsumerStopsTheSends) {
    MicLive live(true);
    auto [tx, rx] = rt::channel<PcmFrame>();
    ASSERT_NO_FATAL_FAILURE(open_plain_mic(std::move(tx)));
    capture->feed(s16_bytes(1201));
    {
        MicLive off(false);
        capture->feed(s16_bytes(1201));  // converted, then discarded, however late the thread gets to it
    }
    mic.reset();
    EXPECT_EQ(queued_frames(rx).size(), 1u);

    auto [tx2, rx2] = rt::channel<PcmFrame>();
    ASSERT_NO_FATAL_FAILURE(open_plain_mic(std::move(tx2)));
    { auto gone = std::move(rx2); }
    capture->feed(s16_bytes(24000));  // the send fails: pending samples are dropped and nothing more is kept
    capture->feed(s16_bytes(24000));
    mic.reset();
    EXPECT_EQ(fake->open_capture_count(), 0u);
}

TEST_F(MicrophoneTest, AFullQueueDropsWholeBuffersAndCountsThemWhileTheCallbackGoesOn) {
    testing::RecordingLogSink log;
    const auto capture_log = log.capture_process_log();
    MicLive live(true);
    TapGate gate;
    auto [tx, rx] = rt::channel<PcmFrame>();
    ASSERT_NO_FATAL_FAILURE(open_plain_mic(std::move(tx)));
    capture->feed(s16_bytes(1201));
    gate.wait_entered();  // the capture thread is stuck in the tap with the ring empty

    // Two seconds of queue (96,000 bytes) take 19 buffers of 100 ms (4,800 bytes + 16 of header); the rest of
    // three seconds is dropped, and the callback returns every time.
    const auto buffer = s16_bytes(2400);
    for (int i = 0; i < 30; ++i) {
        capture->feed(buffer);
    }
    EXPECT_EQ(mic->dropped_buffers(), 11u);
    gate.open();
    mic.reset();
    // 1,201 + 19 * 2,400 samples in, the last one held back: 39 whole frames.
    EXPECT_EQ(queued_frames(rx).size(), 39u);
    const auto lines = log.formatted();
    EXPECT_NE(
        std::find(lines.begin(), lines.end(), "WARN audio: mic input: capture queue full — 11 buffers dropped so far"),
        lines.end());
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

    const testing::TempDir temp;
    const auto wav = temp.path() / "tone.wav";
    test::write_wav_mono16(wav, test::sine(48000 * 2, 440.0f, 0.1f, 48000.0f), 48000);
    test::Child player({"paplay", "--device=halvet_test_speakers", wav.string()});
    ASSERT_GT(player.pid(), 0);
    double loudest = -200.0;
    std::size_t frames = 0;
    std::uint64_t last_stamp = 0;
    EXPECT_TRUE(test::eventually([&] {
        while (auto frame = rx.try_recv()) {
            ++frames;
            EXPECT_GE(frame->timestamp_ms, last_stamp);  // in arrival order
            last_stamp = frame->timestamp_ms;
            EXPECT_EQ(frame->sample_count(), 1200u);
            EXPECT_EQ(frame->sample_rate, 24000u);
            loudest = std::max(loudest, test::rms_dbfs_i16(frame_samples(frame->data)));
        }
        return loudest > -30.0 && frames >= 10;
    })) << "loudest frame "
        << loudest << " dBFS after " << frames << " frames";
    EXPECT_EQ((*mic)->dropped_buffers(), 0u);
    // A 0.1 sine is -23 dBFS; the normaliser moves it toward -20 by at most +12 dB.
    EXPECT_GT(loudest, -26.0);
    EXPECT_LT(loudest, -10.0);
}

// With the microphone gone the sound server makes a sink's monitor the default input. The automatic choice never
// records what the meeting plays: it takes the built-in microphone when there is one, else there is no device.
TEST_F(MicrophoneTest, TheAutomaticChoiceNeverTakesAMonitor) {
    AudioDevice monitor = source("usb_headphones.monitor", "Monitor of USB Headphones", true, SampleFormat::S16);
    monitor.is_monitor = true;
    monitor.bus = "usb";  // a monitor carries its sink's bus
    monitor.device_class = "monitor";
    fake->set_sources({monitor});
    auto chosen = audio_capture::select_input_device(*fake);
    ASSERT_FALSE(chosen);
    EXPECT_EQ(chosen.error(), "no default input device");
    auto [tx, rx] = rt::channel<PcmFrame>();
    auto opened = audio_capture::open_microphone(*fake, tx);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "no default input device");
    EXPECT_TRUE(fake->captures().empty());

    fake->set_sources({monitor, source("builtin", "Built-in Microphone", false, SampleFormat::S16)});
    chosen = audio_capture::select_input_device(*fake);
    ASSERT_TRUE(chosen) << chosen.error();
    EXPECT_EQ(chosen->name, "builtin");

    // Chosen by name, a monitor is what the user asked for.
    audio_capture::set_input_device("Monitor of USB Headphones");
    EXPECT_EQ(audio_capture::select_input_device(*fake)->name, "usb_headphones.monitor");
}

// The test server's microphone unloaded: the default input falls to a sink's monitor, and nothing is chosen.
TEST_F(MicrophoneTest, RealServerWithoutAMicrophoneChoosesNoMonitor) {
    HALVET_REQUIRE_TEST_PULSE();
    auto system = platform::make_audio_system();
    auto modules = system->modules();
    ASSERT_TRUE(modules) << modules.error();
    for (const platform::ServerModule& module : *modules) {
        if (platform::module_creates(module.argument, "halvet_test_mic")) {
            ASSERT_TRUE(system->unload_module(module.index));
        }
    }
    struct Restore {
        ~Restore() {
            std::ignore =
                process::run_process({"pactl", "load-module", "module-null-source", "source_name=halvet_test_mic"});
            std::ignore = process::run_process({"pactl", "set-default-source", "halvet_test_mic"});
        }
    } restore;
    auto run = process::run_process({"pactl", "set-default-source", "halvet_test_headphones.monitor"});
    ASSERT_TRUE(run && run->exit_code == 0);
    auto sources = system->sources();
    ASSERT_TRUE(sources) << sources.error();
    ASSERT_TRUE(std::ranges::any_of(*sources, [](const AudioDevice& d) { return d.is_default && d.is_monitor; }));

    auto chosen = audio_capture::select_input_device(*system);
    ASSERT_FALSE(chosen) << "recorded " << chosen->name;
    EXPECT_EQ(chosen.error(), "no default input device");
}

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
