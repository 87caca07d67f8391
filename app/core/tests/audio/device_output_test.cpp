/*
 * Follows playback from sample conversion, through the stream that the default-output lanes share,
 * to a real sound server. The conversion test works on plain buffers, and the lane tests use a
 * fake system whose recorded stream lets the test call the render function itself, as a server
 * would. A render that returns false means there is nothing to play, and a push has to wake the
 * stream again. The last two tests need the test sound server and poll for their results, because
 * the server reacts in its own time.
 */
#include "app/core/audio/output_devices.h"
#include "app/core/audio/pcm.h"
#include "app/core/testing/fake_audio_system.h"
#include "app/core/tests/audio/audio_signals.h"
#include "app/core/tests/audio/device_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace halvet {
namespace {

using platform::SampleFormat;

std::vector<std::int16_t> as_i16(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::int16_t> out;
    pcm::append_i16_from_pcm16(bytes, out);
    return out;
}

// Lanes can't open without a default sink. Stereo S16 makes a frame 4 bytes, which the render
// buffer below relies on.
platform::AudioDevice default_speakers() {
    platform::AudioDevice speakers;
    speakers.name = "speakers";
    speakers.description = "Speakers";
    speakers.is_default = true;
    speakers.format = {SampleFormat::S16, 24000, 2};
    return speakers;
}

TEST(OutputRender, MonoIsWrittenToEveryChannelClampedWithSilenceAfterTheLastWholeFrame) {
    // 256 mono frames become 512 stereo samples. The first two lie at and beyond the range limits,
    // so sample indexes 0 and 1 show the first frame and 2 and 3 the second.
    std::vector<float> mono(256, 0.25f);
    mono[0] = 1.5f;
    mono[1] = -1.0f;
    std::vector<std::uint8_t> f32(512 * 4);
    audio_output::write_mono_to_device(mono, 2, SampleFormat::F32, f32);
    float first[4];
    std::memcpy(first, f32.data(), sizeof(first));
    EXPECT_EQ(first[0], 1.0f);
    EXPECT_EQ(first[1], 1.0f);
    EXPECT_EQ(first[2], -1.0f);
    EXPECT_EQ(first[3], -1.0f);

    // One sample more than 256 stereo frames need: 1026 bytes at 4 per frame leave 2 over. The
    // 0xAA fill makes a tail that was never written visible.
    std::vector<std::uint8_t> i16(513 * 2, 0xAA);
    EXPECT_EQ(audio_output::device_frames(i16.size(), 2, SampleFormat::S16), 256u);
    audio_output::write_mono_to_device(mono, 2, SampleFormat::S16, i16);
    auto s = as_i16(i16);
    EXPECT_EQ(s[0], 32767);
    // Scaling uses 32767 on both sides, so -1.0 gives -32767 and not -32768.
    EXPECT_EQ(s[2], -32767);
    // 0.25 times 32767 is 8191.75, and the cast cuts it to 8191.
    EXPECT_EQ(s[4], static_cast<std::int16_t>(0.25f * 32767.0f));
    EXPECT_EQ(s[512], 0);

    std::vector<std::uint8_t> u16(513 * 2, 0xAA);
    audio_output::write_mono_to_device(mono, 2, SampleFormat::U16, u16);
    std::vector<std::uint16_t> u(513);
    std::memcpy(u.data(), u16.data(), u16.size());
    EXPECT_EQ(u[0], 65535);
    // Unsigned samples are the signed ones shifted by 32768: -32767 becomes 1, and silence is
    // 32768 rather than 0.
    EXPECT_EQ(u[2], 1);
    EXPECT_EQ(u[512], 32768);
}

TEST(OutputDevices, FindOutputDeviceMatchesTheShownNameIgnoringCase) {
    auto fake = std::make_shared<platform::FakeAudioSystem>();
    // Listed first and alike up to the channel count, so a match on the common part of the name
    // would pick the wrong device.
    platform::AudioDevice wide;
    wide.name = "bh16";
    wide.description = "BlackHole 16ch";
    platform::AudioDevice copy;
    copy.name = "bh2";
    copy.description = "blackhole 2ch (copy)";
    fake->set_sinks({wide, copy});
    EXPECT_EQ(audio_output::find_output_device(*fake, "BlackHole 2ch")->name, "bh2");
    fake->set_sinks({wide});
    EXPECT_EQ(audio_output::find_output_device(*fake, "BlackHole 2ch").error(),
              "no output device matching 'BlackHole 2ch' (install BlackHole 2ch)");
    // A failed listing has its own message, so it can't be mistaken for a device that isn't
    // installed.
    fake->set_failure("Connection refused");
    EXPECT_EQ(audio_output::find_output_device(*fake, "BlackHole 2ch").error(),
              "enumerate output devices: Connection refused");
}

TEST(OutputDevices, DefaultLanesShareOneStreamThatEndsWithTheLastLane) {
    auto fake = std::make_shared<platform::FakeAudioSystem>();
    EXPECT_EQ(DefaultDeviceSink::open(*fake, true, false).error(), "no default output device");
    fake->set_sinks({default_speakers()});
    auto a = DefaultDeviceSink::open(*fake, true, false);
    auto b = DefaultDeviceSink::open(*fake, false, false);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(fake->playbacks().size(), 1u);
    EXPECT_TRUE(audio_output::shared_default_output_running());
    // Resets the lane held inside the result, not the result itself; destroying the lane is what
    // releases its share of the stream.
    a->reset();
    EXPECT_TRUE(audio_output::shared_default_output_running());
    b->reset();
    EXPECT_FALSE(audio_output::shared_default_output_running());
    EXPECT_FALSE(*fake->playbacks()[0].open);
    auto c = DefaultDeviceSink::open(*fake, true, false);
    // The fake keeps closed streams in its list, so a count of 2 means the new lane opened a fresh
    // stream instead of reviving the ended one.
    EXPECT_EQ(fake->playbacks().size(), 2u);
}

TEST(OutputDevices, TheSharedStreamIsIdleWithoutSpeechAndEveryPushWakesIt) {
    auto fake = std::make_shared<platform::FakeAudioSystem>();
    fake->set_sinks({default_speakers()});
    auto a = DefaultDeviceSink::open(*fake, true, false);
    auto b = DefaultDeviceSink::open(*fake, false, false);
    ASSERT_TRUE(a && b);
    // A copy of the fake's record; its open flag and resume count are read through pointers, so
    // changes made later still show here.
    const auto stream = fake->playbacks().at(0);
    // 480 frames of 4 bytes, which is 20 ms at 24 kHz.
    std::vector<std::uint8_t> buffer(480 * 4);
    EXPECT_FALSE(stream.render(buffer)) << "no lane has speech";

    std::vector<std::uint8_t> tone;
    pcm::append_pcm16_from_f32(test::sine(12000, 500.0f, 0.3f), tone);
    // Only the second lane is given speech, and that alone must resume the shared stream and make
    // its render report sound.
    ASSERT_TRUE((*b)->push(SharedBytes::from(tone)));
    EXPECT_EQ(*stream.resumes, 1);
    EXPECT_TRUE(stream.render(buffer));
    a->reset();
    b->reset();
    EXPECT_FALSE(*stream.open);
}

// The sound server's side of an idle stream: a render function with nothing to play pauses its stream (the server
// shows it corked) and stops holding the default sink at a low latency, so the sink's monitors deliver large chunks,
// until resume(); the resumed stream is asked for no more than its 40 ms target at a time (nothing the idle stream
// left unwritten is owed); one that plays never pauses.
TEST(OutputDevices, RealServerStreamPausesWhileItsRenderHasNothingAndResumes) {
    HALVET_REQUIRE_TEST_PULSE();
    auto system = platform::make_audio_system();
    // The process id keeps test runs going on at the same time from overwriting each other's
    // listing.
    const auto listing = std::filesystem::temp_directory_path() / ("halvet-pactl-" + std::to_string(::getpid()));
    // The shell receives both values as arguments, so neither needs quoting inside the script. A
    // failed command gives no lines, which the helpers below report as no value.
    auto pactl_list = [&](std::string_view what) {
        std::vector<std::string> lines;
        auto listed =
            process::run_process({"sh", "-c", "pactl list \"$0\" > \"$1\"", std::string(what), listing.string()});
        std::ifstream file(listing);
        for (std::string line; listed && listed->exit_code == 0 && std::getline(file, line);) {
            lines.push_back(line);
        }
        return lines;
    };
    // An absent stream gives no value, which equals neither true nor false, so the comparisons
    // below can't pass by accident.
    auto corked = [&](std::string_view name) -> std::optional<bool> {
        // Each sink input's block lists "Corked:" before its properties, "media.name" among them.
        std::optional<bool> state;
        // Remembers the latest corked state until the wanted name turns up in the same block. The
        // closing quote in the pattern keeps a longer name from matching.
        for (const std::string& line : pactl_list("sink-inputs")) {
            if (line.find("Corked: ") != std::string::npos) {
                state = line.find("Corked: yes") != std::string::npos;
            } else if (line.find("media.name = \"" + std::string(name) + "\"") != std::string::npos) {
                return state;
            }
        }
        return std::nullopt;
    };
    // The latency the first sink (the test server's default) is configured for, in ms.
    auto sink_latency_ms = [&]() -> std::optional<long> {
        for (const std::string& line : pactl_list("sinks")) {
            if (const auto at = line.find("configured "); at != std::string::npos) {
                // Skips the 11 characters of the search text and turns microseconds into
                // milliseconds, so 40000 gives 40.
                return std::stol(line.substr(at + 11)) / 1000;
            }
        }
        return std::nullopt;
    };
    // 40 ms of 24 kHz mono S16, the playing target; the server's own default is about a second.
    constexpr std::size_t kTargetBytes = 24 * 2 * 40;
    constexpr long kIdleSinkLatencyMs = 400;
    // Shared between the render callback and the test body, and declared before the stream so that
    // they outlive it.
    std::atomic<bool> sound{false};
    std::atomic<int> renders{0};
    std::atomic<std::size_t> largest{0};
    auto quiet = system->open_playback(
        {.format = {SampleFormat::S16, 24000, 1}, .stream_name = "halvet-test-quiet"},
        [&](std::span<std::uint8_t> out) {
            // The samples are silent in both states; only the returned flag changes, so it is the
            // return value that pauses the stream, not quiet audio.
            std::fill(out.begin(), out.end(), std::uint8_t{0});
            largest = std::max(largest.load(), out.size());
            ++renders;
            return sound.load();
        },
        nullptr);
    ASSERT_TRUE(quiet) << quiet.error();
    ASSERT_TRUE(test::eventually([&] { return corked("halvet-test-quiet") == true; }));
    EXPECT_TRUE(test::eventually([&] { return sink_latency_ms().value_or(0) >= kIdleSinkLatencyMs; }))
        << sink_latency_ms().value_or(-1);

    // Has to be set before resume(), or the first render would report nothing to play and pause
    // the stream again. The size is cleared here too, so requests from the idle phase don't count.
    sound = true;
    largest = 0;
    const int before = renders.load();
    (*quiet)->resume();
    ASSERT_TRUE(test::eventually([&] { return renders.load() > before; }));
    EXPECT_TRUE(test::eventually([&] { return corked("halvet-test-quiet") == false; }));
    // A missing reading counts as 1000 here and as 0 in the idle check, so that it fails both.
    EXPECT_TRUE(test::eventually([&] { return sink_latency_ms().value_or(1000) <= 40; }))
        << sink_latency_ms().value_or(-1);
    // More than 20 further renders show that the stream keeps running instead of being asked once.
    EXPECT_TRUE(test::eventually([&] { return renders.load() > before + 20; }));
    // The limit is 24 frames per ms times 2 bytes times 40 ms, or 1920 bytes.
    EXPECT_LE(largest.load(), kTargetBytes);

    // The counterpart: it also writes silence but reports sound each time, so it must stay
    // uncorked while the other stream pauses.
    auto playing = system->open_playback(
        {.format = {SampleFormat::S16, 24000, 1}, .stream_name = "halvet-test-playing"},
        [](std::span<std::uint8_t> out) {
            std::fill(out.begin(), out.end(), std::uint8_t{0});
            return true;
        },
        nullptr);
    ASSERT_TRUE(playing) << playing.error();
    sound = false;
    ASSERT_TRUE(test::eventually([&] { return corked("halvet-test-quiet") == true; }));
    EXPECT_EQ(corked("halvet-test-playing"), false);
    std::filesystem::remove(listing);
}

TEST(OutputDevices, RealServerPlaybackOnTheDefaultSinkIsCapturedBack) {
    HALVET_REQUIRE_TEST_PULSE();
    auto system = platform::make_audio_system();
    auto sinks = system->sinks();
    ASSERT_TRUE(sinks) << sinks.error();
    std::string monitor;
    for (const auto& sink : *sinks) {
        if (sink.is_default) {
            monitor = sink.monitor_source.value_or("");
        }
    }
    ASSERT_FALSE(monitor.empty());
    // Both are declared before the capture, whose callback uses them, so they are still alive when
    // it is destroyed.
    std::mutex mutex;
    std::vector<float> captured;
    auto capture = system->open_capture(
        {.device = monitor, .format = {SampleFormat::F32, 24000, 1}},
        [&](std::span<const std::uint8_t> bytes) {
            std::lock_guard lock(mutex);
            const std::size_t at = captured.size();
            captured.resize(at + bytes.size() / 4);
            std::memcpy(captured.data() + at, bytes.data(), bytes.size() / 4 * 4);
        },
        nullptr);
    ASSERT_TRUE(capture) << capture.error();
    // Opened after the capture, so that the start of the tone can be recorded.
    auto sink = DefaultDeviceSink::open(*system, false, false);
    ASSERT_TRUE(sink) << sink.error();
    std::vector<std::uint8_t> tone;
    pcm::append_pcm16_from_f32(test::sine(24000, 500.0f, 0.3f), tone);
    ASSERT_TRUE((*sink)->push(SharedBytes::from(tone)));
    // The captured tone has the pushed pitch, measured over the whole capture: a busy machine may leave gaps in it.
    auto loud_part = [&] {
        std::lock_guard lock(mutex);
        std::size_t start = 0;
        while (start < captured.size() && std::fabs(captured[start]) < 0.05f) {
            ++start;
        }
        // Written as a sum because subtracting from the unsigned size could wrap around when
        // little has been captured.
        if (captured.size() < start + 12000) {
            return std::vector<float>();
        }
        return std::vector<float>(captured.begin() + static_cast<std::ptrdiff_t>(start), captured.end());
    };
    ASSERT_TRUE(test::eventually([&] { return !loud_part().empty(); }));
    EXPECT_NEAR(test::dominant_frequency(loud_part(), 24000.0f), 500.0, 5.0);
}

}  // namespace
}  // namespace halvet
