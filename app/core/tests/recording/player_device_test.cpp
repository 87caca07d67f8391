#include "app/core/recording/player.h"
#include "app/core/tests/audio/audio_signals.h"
#include "app/core/tests/audio/device_support.h"
#include "app/core/tests/recording/player_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <mutex>

namespace halvet {
namespace {

using platform::SampleFormat;

constexpr float kAmplitude = 0.3f;

// Records the default sink's monitor at 24 kHz mono.
class MonitorRecording {
public:
    explicit MonitorRecording(platform::AudioSystem& system) {
        auto sinks = system.sinks();
        EXPECT_TRUE(sinks) << sinks.error();
        std::string monitor;
        for (const auto& sink : sinks ? *sinks : std::vector<platform::AudioDevice>{}) {
            if (sink.is_default) {
                monitor = sink.monitor_source.value_or("");
            }
        }
        EXPECT_FALSE(monitor.empty());
        auto capture = system.open_capture(
            {.device = monitor, .format = {SampleFormat::F32, 24000, 1}},
            [this](std::span<const std::uint8_t> bytes) {
                std::lock_guard lock(m_mutex);
                const std::size_t at = m_samples.size();
                m_samples.resize(at + bytes.size() / 4);
                std::memcpy(m_samples.data() + at, bytes.data(), bytes.size() / 4 * 4);
            },
            nullptr);
        EXPECT_TRUE(capture) << capture.error();
        if (capture) {
            m_capture = std::move(*capture);
        }
    }

    std::vector<float> samples() {
        std::lock_guard lock(m_mutex);
        return m_samples;
    }
    // The tone and what follows it: from the first loud sample, once 0.3 s of quiet has followed the last one.
    std::vector<float> finished_tone() {
        std::vector<float> tone;
        EXPECT_TRUE(test::eventually([&] {
            auto all = samples();
            const auto loud = [](float x) { return std::fabs(x) > kAmplitude / 2; };
            const auto first = std::find_if(all.begin(), all.end(), loud);
            const auto last = std::find_if(all.rbegin(), all.rend(), loud);
            if (first == all.end() || last - all.rbegin() < 7200) {
                return false;
            }
            tone.assign(first, last.base());
            return true;
        }));
        return tone;
    }

private:
    std::mutex m_mutex;
    std::vector<float> m_samples;
    std::unique_ptr<platform::AudioStream> m_capture;
};

std::unique_ptr<Player> start_player(std::shared_ptr<platform::AudioSystem> system, std::shared_ptr<SessionAudio> audio,
                                     double speed) {
    auto player = Player::from_tracks(
        std::move(audio), [system] { return system; }, 1.0f);
    EXPECT_TRUE(player) << player.error();
    if (!player) {
        return nullptr;
    }
    (*player)->state().with([&](PlayState& s) {
        s.mode = kMixSource;
        s.speed = speed;
        s.playing = true;
    });
    return std::move(*player);
}

double rms_dbfs(std::span<const float> x) {
    double sum = 0.0;
    for (float v : x) {
        sum += static_cast<double>(v) * v;
    }
    return 10.0 * std::log10(sum / static_cast<double>(std::max<std::size_t>(x.size(), 1)));
}

// How many seconds of the full-level tone were heard, from its energy: gaps the sound server fills with silence
// when a busy machine delays the stream add nothing.
double tone_seconds(std::span<const float> heard) {
    double energy = 0.0;
    for (float v : heard) {
        energy += static_cast<double>(v) * v;
    }
    return energy / (kAmplitude * kAmplitude / 2.0) / 24000.0;
}

TEST(PlayerDevice, ToneKeepsItsLevelAndPitchWhileTheDurationHalvesAt2x) {
    HALVET_REQUIRE_TEST_PULSE();
    auto system = platform::make_audio_system();
    const auto tone = test::sine(48000, 1000.0f, kAmplitude);
    struct Heard {
        double seconds;
        double hz;
        double level_db;
    };
    auto hear = [&](double speed) {
        MonitorRecording recording(*system);
        auto player = start_player(system, test::mono_meeting(tone), speed);
        EXPECT_TRUE(test::eventually(
            [&] { return player && !player->state().with([](const PlayState& s) { return s.playing; }); }));
        const auto heard = recording.finished_tone();
        player.reset();
        // The middle, away from the fades of the first and last frames.
        const std::span<const float> middle(heard.data() + heard.size() / 5, heard.size() * 3 / 5);
        return Heard{tone_seconds(heard), test::dominant_frequency(middle, 24000.0f), rms_dbfs(middle)};
    };
    const Heard normal = hear(1.0);
    const Heard fast = hear(2.0);
    EXPECT_NEAR(normal.seconds, 2.0, 0.2);
    EXPECT_NEAR(fast.seconds, 1.0, 0.15);
    EXPECT_NEAR(normal.hz, 1000.0, 10.0);
    EXPECT_NEAR(fast.hz, 1000.0, 10.0);
    EXPECT_NEAR(normal.level_db, 20.0 * std::log10(kAmplitude / std::sqrt(2.0)), 1.5);
    EXPECT_NEAR(fast.level_db, normal.level_db, 1.0);
}

TEST(PlayerDevice, PlaybackWaitsAtTheDecodeFrontierAndResumes) {
    HALVET_REQUIRE_TEST_PULSE();
    auto system = platform::make_audio_system();
    MonitorRecording recording(*system);
    auto audio = test::mono_meeting(test::sine(48000, 1000.0f, kAmplitude), 12000);
    auto player = start_player(system, audio, 1.0);
    ASSERT_NE(player, nullptr);
    auto now = [&] { return player->state().with([](const PlayState& s) { return s; }); };
    ASSERT_TRUE(test::eventually([&] { return now().starved; }));
    EXPECT_TRUE(now().playing);
    EXPECT_LT(now().position, 12000.0);
    audio->publish_decoded(48000, true);
    ASSERT_TRUE(test::eventually([&] { return !now().playing; }));
    EXPECT_EQ(now().position, 48000.0);
    EXPECT_FALSE(now().starved);
    // Every decoded second was heard once: the tone's energy adds up to two seconds of it.
    EXPECT_NEAR(tone_seconds(recording.finished_tone()), 2.0, 0.2);
}

// A view that closes as soon as its player reports the end (the tour does) still hears the end: the last of the
// sound is in the server then, and closing the stream at once cut about 20 ms of it.
TEST(PlayerDevice, APlayerClosedAsItEndsHasPlayedAllOfIt) {
    HALVET_REQUIRE_TEST_PULSE();
    auto system = platform::make_audio_system();
    MonitorRecording recording(*system);
    auto player = start_player(system, test::mono_meeting(test::sine(24000, 1000.0f, kAmplitude)), 1.0);
    ASSERT_NE(player, nullptr);
    ASSERT_TRUE(test::eventually([&] { return !player->state().with([](const PlayState& s) { return s.playing; }); }));
    player.reset();
    // The whole second, less the faint edges the loudness cut leaves out (0.99 s when the stream stays open).
    EXPECT_GT(tone_seconds(recording.finished_tone()), 0.985);
}

}  // namespace
}  // namespace halvet
