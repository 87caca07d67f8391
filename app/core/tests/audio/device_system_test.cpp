#include "app/core/audio/audio_globals.h"
#include "app/core/audio/output_devices.h"
#include "app/core/audio/pcm.h"
#include "app/core/audio/record_tap.h"
#include "app/core/audio/system_audio_capture.h"
#include "app/core/platform/linux/pulse_audio_system.h"
#include "app/core/testing/fake_audio_system.h"
#include "app/core/tests/audio/audio_signals.h"
#include "app/core/tests/audio/device_support.h"
#include "base/thread.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace halvet {
namespace {

TEST(MonitorMixer, SumsStreamsAndAPausedStreamStopsHoldingTheMixBack) {
    MonitorMixer mixer;
    mixer.add(1);
    mixer.add(2);
    std::vector<float> out;
    const std::vector<float> a(480, 0.25f);
    const std::vector<float> b(240, 0.5f);
    mixer.push(1, a, out);
    EXPECT_TRUE(out.empty());  // waits for stream 2
    mixer.push(2, b, out);
    ASSERT_EQ(out.size(), 240u);
    EXPECT_EQ(out[0], 0.75f);
    // Stream 2 pauses: once stream 1 is more than 100 ms ahead, it plays on alone.
    out.clear();
    mixer.push(1, std::vector<float>(MonitorMixer::kMaxLagSamples + 1, 0.25f), out);
    ASSERT_EQ(out.size(), 240u + MonitorMixer::kMaxLagSamples + 1);
    EXPECT_EQ(out.back(), 0.25f);
    out.clear();
    mixer.push(1, a, out);
    EXPECT_EQ(out.size(), a.size());
    // It rejoins when it delivers again; a removed stream holds nothing back.
    out.clear();
    mixer.push(2, b, out);
    mixer.push(1, b, out);
    EXPECT_EQ(out.size(), 240u);
    EXPECT_EQ(out[0], 1.0f);
    mixer.remove(2);
    out.clear();
    mixer.push(1, a, out);
    EXPECT_EQ(out.size(), a.size());
}

TEST(SystemFrames, TapRecordsSilenceWhileMutedButFramesKeepTheAudio) {
    auto [tx, rx] = rt::channel<PcmFrame>();
    SystemFrameCutter cutter(tx);
    std::vector<std::int16_t> tapped;
    scstream_capture::set_system_record_tap(
        [&](std::span<const std::int16_t> s, std::uint64_t) { tapped.assign(s.begin(), s.end()); });
    audio::OUTPUT_MUTED.store(true);
    EXPECT_TRUE(cutter.push(std::vector<float>(1300, 0.5f), 77));
    audio::OUTPUT_MUTED.store(false);
    scstream_capture::set_system_record_tap(std::nullopt);
    auto frame = rx.try_recv();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->timestamp_ms, 77u);
    EXPECT_EQ(pcm::read_i16le(frame->data.data()), pcm::f32_to_i16(0.5f));
    ASSERT_EQ(tapped.size(), 1200u);
    EXPECT_EQ(tapped[0], 0);
    { auto gone = std::move(rx); }
    EXPECT_FALSE(cutter.push(std::vector<float>(1200, 0.5f), 78));
}

TEST(SystemFrames, LevelLabelsAndLockCandidates) {
    EXPECT_EQ(scstream_capture::level_label(-55.1), "SILENCE (nothing playing on system output)");
    EXPECT_EQ(scstream_capture::level_label(-55.0), "very quiet");
    EXPECT_EQ(scstream_capture::level_label(-40.0), "normal speech level");
    EXPECT_EQ(scstream_capture::level_label(-20.0), "loud");
    EXPECT_EQ(scstream_capture::lock_candidates({10, 20, 30}, {30, 99, 20, 10}, 10), (std::vector<pid_t>{30, 20}));
    EXPECT_TRUE(scstream_capture::lock_candidates({0}, {0}, 10).empty());
}

platform::AudioDevice null_sink(std::uint32_t index, std::string name) {
    platform::AudioDevice d;
    d.index = index;
    d.name = name;
    d.description = name;
    d.monitor_source = name + ".monitor";
    d.format = {platform::SampleFormat::F32, 48000, 2};
    return d;
}

std::vector<std::uint8_t> f32_bytes(const std::vector<float>& samples) {
    std::vector<std::uint8_t> out(samples.size() * 4);
    std::memcpy(out.data(), samples.data(), out.size());
    return out;
}

TEST(SystemCapture, FollowsForeignStreamsExcludesOurOwnAndNarrowsToTheMeetingProgram) {
    auto fake = std::make_shared<platform::FakeAudioSystem>();
    const pid_t self = ::getpid();
    fake->set_sinks({null_sink(0, "speakers"), null_sink(1, "headphones")});
    fake->set_sink_inputs({{10, 0, self, "halvet"}, {11, 0, 4000, "browser"}});
    auto [tx, rx] = rt::channel<PcmFrame>();
    auto opened = system_audio_capture::open_system_audio(fake, tx, {}, {});
    ASSERT_TRUE(opened) << opened.error();
    auto& capture = opened->capture;
    ASSERT_EQ(capture->monitored_streams(), 1u);
    auto captures = fake->captures();
    EXPECT_EQ(captures[0].spec.device, "speakers.monitor");
    EXPECT_EQ(captures[0].spec.monitor_sink_input, 11u);
    std::vector<std::string> tap_threads;
    scstream_capture::set_system_record_tap(
        [&](std::span<const std::int16_t>, std::uint64_t) { tap_threads.push_back(thread::current_name()); });
    captures[0].feed(f32_bytes(std::vector<float>(1200, 0.1f)));
    // The callback only queues; the mix thread cuts and sends.
    EXPECT_TRUE(test::eventually([&] { return rx.try_recv().has_value(); }));
    scstream_capture::set_system_record_tap(std::nullopt);
    EXPECT_EQ(tap_threads, std::vector<std::string>{"scstream-mix"});

    // A meeting program starts playing on the other sink and holds the microphone: the capture narrows to it.
    fake->set_sink_inputs({{10, 0, self, "halvet"}, {11, 0, 4000, "browser"}, {12, 1, 5000, "meeting"}});
    fake->set_source_outputs({{20, 0, 5000, "meeting"}, {21, 0, self, "halvet"}});
    capture->probe_now();
    EXPECT_EQ(capture->locked_pid(), 5000);
    ASSERT_EQ(capture->monitored_streams(), 1u);
    captures = fake->captures();
    EXPECT_FALSE(*captures[0].open);
    EXPECT_EQ(captures.back().spec.monitor_sink_input, 12u);
    EXPECT_EQ(captures.back().spec.device, "headphones.monitor");

    // A consented fixture keeps the whole mix; two candidates widen it back too.
    audio::FIXTURE_SCOPE_ACTIVE.store(true);
    capture->probe_now();
    audio::FIXTURE_SCOPE_ACTIVE.store(false);
    EXPECT_EQ(capture->locked_pid(), std::nullopt);
    EXPECT_EQ(capture->monitored_streams(), 2u);
    capture->probe_now();
    EXPECT_EQ(capture->locked_pid(), 5000);
    fake->set_source_outputs({{20, 0, 5000, "meeting"}, {22, 0, 4000, "browser"}});
    capture->probe_now();
    EXPECT_EQ(capture->locked_pid(), std::nullopt);
    EXPECT_EQ(capture->monitored_streams(), 2u);

    // Streams that end are dropped.
    fake->set_sink_inputs({});
    capture->probe_now();
    EXPECT_EQ(capture->monitored_streams(), 0u);
    capture.reset();
    EXPECT_EQ(fake->open_capture_count(), 0u);
}

// Zero crossings per second of the loud part of a signal: its pitch, times two.
std::optional<int> crossings_per_second(const std::vector<std::int16_t>& samples) {
    std::size_t start = 0;
    while (start < samples.size() && std::abs(samples[start]) < 1000) {
        ++start;
    }
    if (samples.size() < start + 12000 + 1200) {
        return std::nullopt;
    }
    int crossings = 0;
    for (std::size_t i = start + 1201; i < start + 1200 + 12000; ++i) {
        crossings += (samples[i - 1] < 0) != (samples[i] < 0) ? 1 : 0;
    }
    return crossings * 2;
}

class RealSystemCapture : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::test_pulse_available()) {
            GTEST_SKIP() << "needs the test sound server (scripts/with-test-services.sh)";
        }
        lock.emplace();
        system = platform::make_audio_system();
        temp.emplace();
        dir = temp->path();
        test::write_wav_mono16(dir / "low.wav", test::sine(24000 * 3, 300.0f, 0.3f), 24000);
        test::write_wav_mono16(dir / "high.wav", test::sine(24000 * 3, 1000.0f, 0.3f), 24000);
    }

    // Collects frames until `enough` samples arrived.
    std::vector<std::int16_t> collect(rt::Receiver<PcmFrame>& rx, std::size_t enough) {
        std::vector<std::int16_t> samples;
        test::eventually([&] {
            while (auto frame = rx.try_recv()) {
                EXPECT_EQ(frame->sample_count(), 1200u);
                pcm::append_i16_from_pcm16(frame->data.span(), samples);
            }
            return samples.size() >= enough;
        });
        return samples;
    }

    std::optional<test::PulseLock> lock;
    std::shared_ptr<platform::AudioSystem> system;
    std::optional<testing::TempDir> temp;
    std::filesystem::path dir;
};

TEST_F(RealSystemCapture, CapturesAForeignPlayerButNotOurOwnPlayback) {
    auto [tx, rx] = rt::channel<PcmFrame>();
    auto opened = system_audio_capture::open_system_audio(system, tx, {}, {});
    ASSERT_TRUE(opened) << opened.error();
    auto& capture = opened->capture;
    // Our own speech on the default output is never monitored.
    auto own = DefaultDeviceSink::open(*system, false, false);
    ASSERT_TRUE(own) << own.error();
    std::vector<std::uint8_t> speech;
    pcm::append_pcm16_from_f32(test::sine(24000, 1000.0f, 0.3f), speech);
    ASSERT_TRUE((*own)->push(SharedBytes::from(speech)));
    EXPECT_TRUE(test::eventually([&] {
        capture->probe_now();
        return capture->monitored_streams() == 0;
    }));

    test::Child player({"paplay", "--device=halvet_test_headphones", (dir / "low.wav").string()});
    ASSERT_TRUE(test::eventually([&] { return capture->monitored_streams() == 1; }));
    const auto samples = collect(rx, 24000 * 2);
    const auto pitch = crossings_per_second(samples);
    ASSERT_TRUE(pitch);
    EXPECT_NEAR(*pitch, 600, 30);  // the 300 Hz player alone, not our 1000 Hz speech
}

TEST_F(RealSystemCapture, OneApplicationFilterNarrowsToThePidThatRecordsAndPlays) {
    auto [tx, rx] = rt::channel<PcmFrame>();
    auto opened = system_audio_capture::open_system_audio(system, tx, {}, {});
    ASSERT_TRUE(opened) << opened.error();
    auto& capture = opened->capture;
    // The "meeting program": a player and a recorder that both report process id 424242.
    const std::string meeting = "--property=application.process.id=424242";
    test::Child meeting_out({"paplay", meeting, "--device=halvet_test_speakers", (dir / "low.wav").string()});
    test::Child meeting_in({"parec", meeting, "--device=halvet_test_speakers.monitor", "/dev/null"});
    test::Child other({"paplay", "--device=halvet_test_headphones", (dir / "high.wav").string()});
    ASSERT_TRUE(test::eventually([&] { return capture->monitored_streams() == 2; }));
    ASSERT_TRUE(test::eventually([&] {
        capture->probe_now();
        return capture->locked_pid() == 424242;
    }));
    EXPECT_EQ(capture->monitored_streams(), 1u);
    while (rx.try_recv()) {
    }
    const auto samples = collect(rx, 24000);
    const auto pitch = crossings_per_second(std::vector<std::int16_t>(samples.begin(), samples.end()));
    ASSERT_TRUE(pitch);
    EXPECT_NEAR(*pitch, 600, 30);
}

// A server that takes the connection but never answers (hung, stopped): the call fails at its deadline with a
// clear error instead of holding its caller forever.
TEST(PulseDeadline, ASilentServerFailsTheCallAtItsDeadline) {
    char folder[] = "/tmp/halvet-silent-pulse-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/native";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(listener, 4), 0);  // connections wait in the backlog, unanswered

    auto connected = platform::linux_audio::connect_pulse(
        "halvet-test", {.server = "unix:" + path, .timeout = std::chrono::milliseconds(200)});
    ASSERT_FALSE(connected);
    EXPECT_EQ(connected.error(), "pulse connect: the sound server did not answer within 200 ms");

    ::close(listener);
    ::unlink(path.c_str());
    ::rmdir(folder);
}

}  // namespace
}  // namespace halvet
