#include "app/core/audio/audio_globals.h"
#include "app/core/audio/output_devices.h"
#include "app/core/audio/pcm.h"
#include "app/core/audio/record_tap.h"
#include "app/core/audio/system_audio_capture.h"
#include "app/core/platform/linux/pulse_audio_system.h"
#include "app/core/testing/fake_audio_system.h"
#include "app/core/tests/audio/audio_signals.h"
#include "app/core/tests/audio/device_support.h"
#include "base/clock.h"
#include "base/thread.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>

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
    // Stream 2 pauses: once stream 1 is more than kMaxLagSamples ahead, it plays on alone.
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

TEST(MonitorMixer, AStreamJoiningWithItsRecoveredStartLosesNothingAndHoldsNoOtherBack) {
    MonitorMixer mixer;
    std::vector<float> out;
    // Alone, a stream's recovered start goes out at once.
    mixer.add(1, std::vector<float>(4800, 0.25f));
    mixer.push(1, {}, out);
    EXPECT_EQ(out.size(), 4800u);
    mixer.remove(1);

    // Beside a playing stream it runs 200 ms behind it, mixed in full, and the other is never dropped as lagging.
    out.clear();
    mixer.add(2);
    mixer.push(2, std::vector<float>(2400, 0.5f), out);
    mixer.add(1, std::vector<float>(4800, 0.25f));
    std::size_t mixed = out.size();
    for (int i = 0; i < 4; ++i) {
        mixer.push(1, std::vector<float>(2400, 0.25f), out);
        mixer.push(2, std::vector<float>(2400, 0.5f), out);
    }
    mixed = out.size() - mixed;
    EXPECT_EQ(mixed, 4u * 2400u);
    EXPECT_TRUE(
        std::all_of(out.end() - static_cast<std::ptrdiff_t>(mixed), out.end(), [](float s) { return s == 0.75f; }));
    // When the other pauses for good, the 200 ms it ran behind come out too.
    out.clear();
    mixer.push(1, std::vector<float>(MonitorMixer::kMaxLagSamples + 1, 0.25f), out);
    EXPECT_EQ(out.size(), 4800u + MonitorMixer::kMaxLagSamples + 1);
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

// The latest monitor opened on a playback stream (nullopt: on the sink `device` itself).
std::optional<platform::FakeAudioSystem::Capture> capture_of(const platform::FakeAudioSystem& fake,
                                                             std::optional<std::uint32_t> sink_input,
                                                             const std::string& device = "") {
    const auto captures = fake.captures();
    for (auto it = captures.rbegin(); it != captures.rend(); ++it) {
        if (it->spec.monitor_sink_input == sink_input && (device.empty() || it->spec.device == device)) {
            return *it;
        }
    }
    return std::nullopt;
}

TEST(SystemCapture, FollowsForeignStreamsExcludesOurOwnAndNarrowsToTheMeetingProgram) {
    auto fake = std::make_shared<platform::FakeAudioSystem>();
    const pid_t self = ::getpid();
    fake->set_sinks({null_sink(0, "speakers"), null_sink(1, "headphones")});
    fake->set_sink_inputs({{10, 0, self, "halvet"}, {11, 0, 4000, "browser"}});
    auto [tx, rx] = rt::channel<PcmFrame>();
    auto opened = system_audio_capture::open_system_audio(fake, tx, {});
    ASSERT_TRUE(opened) << opened.error();
    auto& capture = opened->capture;
    ASSERT_EQ(capture->monitored_streams(), 1u);
    auto captures = fake->captures();
    const auto browser = capture_of(*fake, 11);
    ASSERT_TRUE(browser);
    EXPECT_EQ(browser->spec.device, "speakers.monitor");
    std::vector<std::string> tap_threads;
    scstream_capture::set_system_record_tap(
        [&](std::span<const std::int16_t>, std::uint64_t) { tap_threads.push_back(thread::current_name()); });
    browser->feed(f32_bytes(std::vector<float>(1200, 0.1f)));
    // The sink plays on: the stream's start is looked for there before it joins the mix.
    for (int i = 0; i < 2; ++i) {
        capture_of(*fake, std::nullopt, "speakers.monitor")->feed(f32_bytes(std::vector<float>(2400, 0.0f)));
    }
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
    EXPECT_FALSE(*browser->open);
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

// A program starts playing while the capture runs; its own monitor is attached 200 ms into its sound. What it played
// before comes from the sink's monitor, and its own monitor follows without a gap or a repeated stretch, unless
// something else sounded on that sink meanwhile (our own speech must never be taken for the other side's).
TEST(SystemCapture, RecoversTheStartOfANewStreamFromItsSinksMonitor) {
    struct Case {
        std::string name;
        bool own_stream_sounds;
    };
    for (const auto& c : std::vector<Case>{{"only the new stream sounds", false}, {"our own speech sounds", true}}) {
        SCOPED_TRACE(c.name);
        clock::ManualClock manual;
        clock::ScopedClock scoped(manual);
        auto fake = std::make_shared<platform::FakeAudioSystem>();
        fake->set_sinks({null_sink(0, "speakers")});
        fake->set_sink_inputs({{5, 0, ::getpid(), "halvet"}});
        auto [tx, rx] = rt::channel<PcmFrame>();
        auto opened = system_audio_capture::open_system_audio(fake, tx, {});
        ASSERT_TRUE(opened) << opened.error();
        auto& capture = opened->capture;
        const auto sink = capture_of(*fake, std::nullopt, "speakers.monitor");
        const auto own = capture_of(*fake, 5);
        ASSERT_TRUE(sink && own);
        const auto voice = test::babble(24000, 0.3f, 3);
        std::vector<float> own_speech = test::babble(2400, 0.3f, 4);
        auto chunk = [&](std::size_t at) { return f32_bytes({voice.begin() + at, voice.begin() + at + 2400}); };
        auto tick = [&] { manual.advance(std::chrono::milliseconds(100)); };

        tick();
        sink->feed(f32_bytes(std::vector<float>(2400, 0.0f)));
        own->feed(f32_bytes(c.own_stream_sounds ? own_speech : std::vector<float>(2400, 0.0f)));
        tick();
        fake->set_sink_inputs({{5, 0, ::getpid(), "halvet"}, {7, 0, 4000, "browser"}});
        fake->fire_watches();
        ASSERT_TRUE(test::eventually([&] { return capture->monitored_streams() == 1; }));
        const auto browser = capture_of(*fake, 7);
        ASSERT_TRUE(browser);
        // The sink carries its first 200 ms before its own monitor delivers anything.
        for (std::size_t at : {0u, 2400u}) {
            tick();
            sink->feed(chunk(at));
        }
        for (std::size_t at = 4800; at + 2400 <= voice.size(); at += 2400) {
            tick();
            browser->feed(chunk(at));
            sink->feed(chunk(at));
        }
        // Frames come whole: 24000 samples of the stream, after 100 ms of the quiet sink before it when recovered.
        const std::size_t expected = c.own_stream_sounds ? voice.size() - 4800 : voice.size();
        const std::size_t lead = c.own_stream_sounds ? 0 : 2400;
        std::vector<std::int16_t> got;
        ASSERT_TRUE(test::eventually([&] {
            while (auto frame = rx.try_recv()) {
                pcm::append_i16_from_pcm16(frame->data.span(), got);
            }
            return got.size() >= lead + expected;
        }));
        ASSERT_EQ(got.size(), lead + expected);
        EXPECT_TRUE(std::all_of(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(lead),
                                [](std::int16_t s) { return s == 0; }));
        const std::size_t skipped = voice.size() - expected;
        std::size_t mismatches = 0;
        for (std::size_t i = 0; i < expected; ++i) {
            mismatches += std::abs(got[lead + i] - pcm::f32_to_i16(voice[skipped + i])) > 1 ? 1 : 0;
        }
        EXPECT_EQ(mismatches, 0u);
        capture.reset();
    }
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
    auto opened = system_audio_capture::open_system_audio(system, tx, {});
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
    auto opened = system_audio_capture::open_system_audio(system, tx, {});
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

// The real sound server, except that the capture's listing of playback streams waits while held: its monitor on a
// new stream comes as late as on a busy machine.
class LateListing final : public platform::AudioSystem {
public:
    explicit LateListing(std::shared_ptr<platform::AudioSystem> real) : m_real(std::move(real)) {}

    void hold(bool held) {
        {
            std::lock_guard lock(m_mutex);
            m_held = held;
        }
        m_released.notify_all();
    }
    platform::AudioSystem& real() { return *m_real; }

    Result<std::vector<platform::ClientStream>> sink_inputs() override {
        std::unique_lock lock(m_mutex);
        m_released.wait(lock, [&] { return !m_held; });
        lock.unlock();
        return m_real->sink_inputs();
    }
    Result<std::vector<platform::AudioDevice>> sinks() override { return m_real->sinks(); }
    Result<std::vector<platform::AudioDevice>> sources() override { return m_real->sources(); }
    Result<std::vector<platform::ClientStream>> source_outputs() override { return m_real->source_outputs(); }
    Result<std::vector<platform::ServerModule>> modules() override { return m_real->modules(); }
    Result<Ok> unload_module(std::uint32_t index) override { return m_real->unload_module(index); }
    Result<std::unique_ptr<platform::AudioStream>> open_capture(const platform::CaptureSpec& spec,
                                                                platform::CaptureFn on_samples,
                                                                platform::StreamErrorFn on_error) override {
        return m_real->open_capture(spec, std::move(on_samples), std::move(on_error));
    }
    Result<std::unique_ptr<platform::AudioStream>> open_playback(const platform::PlaybackSpec& spec,
                                                                 platform::RenderFn render,
                                                                 platform::StreamErrorFn on_error) override {
        return m_real->open_playback(spec, std::move(render), std::move(on_error));
    }
    Result<std::unique_ptr<platform::AudioWatch>> watch(std::function<void()> on_change) override {
        return m_real->watch(std::move(on_change));
    }

private:
    std::shared_ptr<platform::AudioSystem> m_real;
    std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_held = false;
};

// Normalised correlation of two stretches of equal length.
double likeness(std::span<const float> a, std::span<const float> b) {
    double ab = 0.0;
    double aa = 0.0;
    double bb = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        ab += static_cast<double>(a[i]) * b[i];
        aa += static_cast<double>(a[i]) * a[i];
        bb += static_cast<double>(b[i]) * b[i];
    }
    return aa > 0.0 && bb > 0.0 ? ab / std::sqrt(aa * bb) : 0.0;
}

TEST_F(RealSystemCapture, AStreamThatStartsWhileCapturingKeepsItsStartWhenItsMonitorComesLate) {
    auto late = std::make_shared<LateListing>(system);
    auto [tx, rx] = rt::channel<PcmFrame>();
    auto opened = system_audio_capture::open_system_audio(late, tx, {});
    ASSERT_TRUE(opened) << opened.error();
    const auto voice = test::babble(24000 * 3, 0.3f, 11);
    test::write_wav_mono16(dir / "voice.wav", voice, 24000);
    // A listener of our own on the sink tells when the player has sounded for 300 ms.
    std::atomic<std::size_t> heard{0};
    std::atomic<std::size_t> received{0};
    // What the sink played, gaps of a starved player included: the capture must match it.
    std::mutex played_mutex;
    std::vector<float> played;
    auto listener = system->open_capture(
        {.device = "halvet_test_headphones.monitor",
         .format = {platform::SampleFormat::F32, 24000, 1},
         .stream_name = "test listener"},
        [&](std::span<const std::uint8_t> bytes) {
            const auto* samples = reinterpret_cast<const float*>(bytes.data());
            std::size_t loud = 0;
            for (std::size_t i = 0; i < bytes.size() / 4; ++i) {
                loud += std::abs(samples[i]) > 0.01f ? 1 : 0;
            }
            heard += loud;
            received += bytes.size() / 4;
            std::lock_guard lock(played_mutex);
            played.insert(played.end(), samples, samples + bytes.size() / 4);
        },
        nullptr);
    ASSERT_TRUE(listener) << listener.error();
    // The sink is in use, as in a meeting: an idle one drops the first block it plays, for every monitor alike.
    test::write_wav_mono16(dir / "quiet.wav", std::vector<float>(24000 * 20, 0.0f), 24000);
    test::Child quiet({"paplay", "--device=halvet_test_headphones", (dir / "quiet.wav").string()});
    ASSERT_TRUE(test::eventually([&] { return received.load() >= 4800 && opened->capture->monitored_streams() == 1; }));

    late->hold(true);
    test::Child player({"paplay", "--device=halvet_test_headphones", (dir / "voice.wav").string()});
    const bool sounded = test::eventually([&] { return heard.load() >= 7200; });
    late->hold(false);
    ASSERT_TRUE(sounded);

    std::vector<float> got;
    auto take = [&](std::size_t enough) {
        return test::eventually([&] {
            while (auto frame = rx.try_recv()) {
                std::vector<std::int16_t> pcm16;
                pcm::append_i16_from_pcm16(frame->data.span(), pcm16);
                for (auto v : pcm16) {
                    got.push_back(static_cast<float>(v) / 32768.0f);
                }
            }
            return got.size() >= enough;
        });
    };
    // The sound follows from its start as the sink played it: every 100 ms at the same distance, nothing missing,
    // nothing twice. A running sink mixes a new stream into what it had already rendered (up to its latency, 100 ms
    // here), and that part reaches no monitor of the sink: the check starts after it.
    auto first_loud = [](const std::vector<float>& samples) {
        return static_cast<std::size_t>(
            std::find_if(samples.begin(), samples.end(), [](float v) { return std::abs(v) > 0.01f; }) -
            samples.begin());
    };
    ASSERT_TRUE(test::eventually([&] { return take(0) && first_loud(got) + voice.size() < got.size(); }));
    std::vector<float> sink_played;
    {
        std::lock_guard lock(played_mutex);
        sink_played = played;
    }
    const std::size_t onset = first_loud(sink_played);
    ASSERT_GE(sink_played.size(), onset + voice.size() - 2400);
    const std::span<const float> second(sink_played.data() + onset + 2400, 2400);
    std::size_t at = 0;
    double best = -1.0;
    for (std::size_t i = first_loud(got) > 7200 ? first_loud(got) - 7200 : 0; i + 4800 <= got.size(); ++i) {
        const double l = likeness(second, std::span<const float>(got).subspan(i + 2400, 2400));
        if (l > best) {
            best = l;
            at = i;
        }
    }
    EXPECT_GT(best, 0.9);
    // The last 100 ms may be cut when the player's stream goes with it.
    for (std::size_t block = 2400; block + 2 * 2400 <= voice.size(); block += 2400) {
        SCOPED_TRACE(block / 24);
        EXPECT_GT(likeness(std::span<const float>(sink_played).subspan(onset + block, 2400),
                           std::span<const float>(got).subspan(at + block, 2400)),
                  0.9);
    }
}

// A server that takes the connection but never answers (hung, stopped): the call fails at its deadline with a
// clear error instead of holding its caller forever.
TEST(PulseDeadline, ASilentServerFailsTheCallAtItsDeadline) {
    testing::TempDir folder;
    const std::string path = (folder.path() / "native").string();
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
}

}  // namespace
}  // namespace halvet
