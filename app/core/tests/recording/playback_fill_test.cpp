#include "app/core/recording/playback_fill.h"

#include "app/core/session_io/demo_assembly.h"
#include "app/core/tests/recording/player_support.h"
#include "app/core/tests/recording/recording_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace halvet {
namespace {

using platform::SampleFormat;
using test::generated;
using test::mono_meeting;
using test::playing_at;

// Fills one slice of n samples from `initial` and returns it with the state afterwards.
std::pair<std::vector<float>, PlayState> fill_once(std::shared_ptr<SessionAudio> audio, PlayState initial,
                                                   std::size_t n, std::uint32_t rate = 24000) {
    auto state = std::make_shared<SharedPlayState>(initial);
    auto fill = playback::make_fill_callback(std::move(audio), state, rate);
    std::vector<float> out(n, 9.0f);
    fill(out);
    return {out, state->with([](const PlayState& s) { return s; })};
}

TEST(PlaybackFill, MixModesAndTheTranslatedSpeechGain) {
    auto constant = [](float v) { return std::vector<float>(100, v); };
    auto full = SessionAudio::from_samples({constant(0.1f), constant(0.2f), constant(0.05f), constant(0.15f)});
    auto untranslated = SessionAudio::from_samples({constant(0.1f), constant(0.2f), {}, {}});
    struct Case {
        std::shared_ptr<SessionAudio> audio;
        std::uint8_t mode;
        float gain;
        float expected;
    };
    const Case cases[] = {
        {full, kMixVoiced, 2.0f, 0.4f},       {full, kMixSource, 2.0f, 0.3f}, {full, kMixSource, 0.1f, 0.3f},
        {full, kMixBoth, 2.0f, 0.7f},         {full, kMixBoth, 0.5f, 0.4f},   {untranslated, kMixVoiced, 2.0f, 0.0f},
        {untranslated, kMixBoth, 2.0f, 0.3f},
    };
    for (const Case& c : cases) {
        PlayState initial = playing_at(10.0, 1.0);
        initial.mode = c.mode;
        initial.tts_gain = c.gain;
        auto [out, state] = fill_once(c.audio, initial, 8);
        for (float x : out) {
            EXPECT_FLOAT_EQ(x, c.expected) << int(c.mode) << " gain " << c.gain;
        }
    }
}

TEST(PlaybackFill, At48kHzOriginalSamplesAlternateWithMidpoints) {
    auto audio = mono_meeting(generated(100, [](std::size_t i) { return 0.01f * static_cast<float>(i * i % 37); }));
    auto [out, state] = fill_once(audio, playing_at(20.0, 1.0), 20, 48000);
    const auto x = audio->track(Route::SelfMic);
    for (std::size_t k = 0; k < out.size(); ++k) {
        const std::size_t i = 20 + k / 2;
        const float expected = k % 2 == 0 ? x[i] : x[i] + (x[i + 1] - x[i]) * 0.5f;
        EXPECT_FLOAT_EQ(out[k], expected) << k;
    }
    EXPECT_EQ(state.position, 30.0);
}

TEST(PlaybackFill, EndAt1xGivesSilenceAndStopsAtTheTotal) {
    auto audio = mono_meeting(std::vector<float>(100, 0.5f));
    auto [out, state] = fill_once(audio, playing_at(90.0, 1.0), 20);
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 9), std::vector<float>(9, 0.5f));
    EXPECT_EQ(std::vector<float>(out.begin() + 10, out.end()), std::vector<float>(10, 0.0f));
    EXPECT_FALSE(state.playing);
    EXPECT_EQ(state.position, 100.0);
}

TEST(PlaybackFill, WaitsAtTheDecodeFrontierAndResumes) {
    auto audio = mono_meeting(std::vector<float>(1000, 0.5f), 50);
    auto state = std::make_shared<SharedPlayState>(playing_at(40.0, 1.0));
    auto fill = playback::make_fill_callback(audio, state, 24000);
    std::vector<float> out(20);
    fill(out);
    // Index 48 is the last whose neighbour is decoded.
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 9), std::vector<float>(9, 0.5f));
    EXPECT_EQ(std::vector<float>(out.begin() + 9, out.end()), std::vector<float>(11, 0.0f));
    auto now = [&] { return state->with([](const PlayState& s) { return s; }); };
    EXPECT_TRUE(now().starved);
    EXPECT_EQ(now().position, 49.0);
    fill(out);
    EXPECT_EQ(out, std::vector<float>(20, 0.0f));
    EXPECT_EQ(now().position, 49.0);
    // Paused is never starved.
    state->with([](PlayState& s) { s.playing = false; });
    fill(out);
    EXPECT_FALSE(now().starved);
    state->with([](PlayState& s) { s.playing = true; });
    audio->publish_decoded(1000, true);
    fill(out);
    EXPECT_EQ(out, std::vector<float>(20, 0.5f));
    EXPECT_FALSE(now().starved);
    EXPECT_EQ(now().position, 69.0);
}

TEST(PlaybackFill, OnlyASpeedAwayFromOneTakesTheStretcher) {
    // The stretcher's first frame rises from 0 along its window; the linear path starts at the sample itself.
    auto audio = mono_meeting(std::vector<float>(20000, 0.5f));
    struct Case {
        double speed;
        float first;
        double position;
    };
    for (const Case& c : {Case{1.0000000005, 0.5f, 1000.0 + 4 * 1.0000000005}, Case{1.5, 0.0f, 1000.0}}) {
        auto [out, state] = fill_once(audio, playing_at(1000.0, c.speed), 4);
        EXPECT_EQ(out[0], c.first) << c.speed;
        EXPECT_DOUBLE_EQ(state.position, c.position) << c.speed;
    }
}

// ---- The player run to its end over real speech: the demo meeting's tracks, stored as FLAC and decoded as a saved
// meeting's are, played through the stream's fill function one device period at a time, as the sound server asks, at
// every speed the player bar offers and at lengths that end inside a stretch hop; then played again.

constexpr std::uint32_t kSpeechDeviceRate = 48000;
// 10 ms: one request of the sound server.
constexpr std::size_t kSpeechPeriod = 480;

// The demo meeting in its English and Chinese pair, assembled once from the program's own clips.
const demo_session::DemoRoutes& demo_routes() {
    static const demo_session::DemoRoutes routes = [] {
        auto assembled = demo_session::assemble(demo_session::embedded_data(), "en-US", "zh-CN");
        EXPECT_TRUE(assembled.has_value()) << (assembled ? "" : assembled.error());
        return assembled ? assembled->routes : demo_session::DemoRoutes{};
    }();
    return routes;
}

class PlaybackOverSpeech : public test::RecordingTest {
protected:
    // The demo's tracks cut to `length` samples (0: whole), written as a meeting's FLAC files and decoded in full.
    std::shared_ptr<SessionAudio> decoded(std::size_t length) {
        const auto dir = root() / std::to_string(length);
        std::filesystem::create_directories(dir);
        demo_session::DemoRoutes routes = demo_routes();
        std::array<std::filesystem::path, kRouteCount> paths;
        for (Route route : kRoutes) {
            auto& track = routes[route_index(route)];
            if (length != 0 && track.size() > length) {
                track.resize(length);
            }
            paths[route_index(route)] = dir / route_file_name(route);
        }
        EXPECT_TRUE(demo_session::write_routes(dir, routes).has_value());
        auto opened = SessionAudio::open(paths, false);
        EXPECT_TRUE(opened.has_value()) << (opened ? "" : opened.error());
        if (!opened) {
            return nullptr;
        }
        auto [audio, job] = std::move(*opened);
        std::move(job).run();
        EXPECT_TRUE(audio->decode_done());
        return audio;
    }
};

struct SpeechRun {
    std::size_t periods = 0;   // until the player stopped by itself
    std::size_t sounding = 0;  // periods with any sound in them
    PlayState end;
};

// Asks for periods until the player stops, at most `limit` of them.
SpeechRun play_speech_to_end(playback::FillFn& fill, SharedPlayState& state, std::size_t limit) {
    SpeechRun run;
    std::vector<float> period(kSpeechPeriod);
    while (run.periods < limit) {
        fill(period);
        ++run.periods;
        if (std::ranges::any_of(period, [](float x) { return x != 0.0f; })) {
            ++run.sounding;
        }
        run.end = state.with([](const PlayState& s) { return s; });
        if (!run.end.playing) {
            break;
        }
    }
    return run;
}

TEST_F(PlaybackOverSpeech, EndsAtItsTotalAtEverySpeedAndPlaysAgainFromTheStart) {
    ASSERT_GT(demo_routes()[1].size(), 24000u * 60);
    // Lengths in samples (0: the whole meeting); none is a multiple of the 256-sample hop.
    const std::size_t lengths[] = {0, 24000 * 9 + 131, 24000 * 4 + 255, 24000 * 2 + 1};
    const double speeds[] = {1.0, 1.5, 2.0, 3.0};
    for (std::size_t length : lengths) {
        auto audio = decoded(length);
        ASSERT_NE(audio, nullptr);
        const std::uint64_t total = audio->total_samples();
        const double end = static_cast<double>(total);
        if (length != 0) {
            ASSERT_EQ(total, length);
        }
        ASSERT_NE(total % 256, 0u);
        for (double speed : speeds) {
            SCOPED_TRACE(::testing::Message() << "length " << total << " speed " << speed);
            auto state = std::make_shared<SharedPlayState>(
                PlayState{.speed = speed, .tts_gain = 1.0f, .mode = kMixBoth, .playing = true});
            auto fill = playback::make_fill_callback(audio, state, kSpeechDeviceRate);
            // The periods the meeting lasts at this speed: 240 samples of the recording a period at 1x.
            const auto nominal = static_cast<std::size_t>(std::ceil(end / (240.0 * speed)));
            for (int round = 0; round < 2; ++round) {
                SCOPED_TRACE(round == 0 ? "first play" : "played again");
                const SpeechRun run = play_speech_to_end(fill, *state, 4 * nominal);
                EXPECT_FALSE(run.end.playing);
                EXPECT_FALSE(run.end.starved);
                EXPECT_EQ(run.end.position, end);
                // As long as the speed says, within a period: a faster speed never plays longer.
                EXPECT_GE(run.periods + 1, nominal);
                EXPECT_LE(run.periods, nominal + 1);
                EXPECT_GT(run.sounding, run.periods / 3);
                // The next period is silence and the position stays at the end.
                std::vector<float> after(kSpeechPeriod, 1.0f);
                fill(after);
                EXPECT_EQ(after, std::vector<float>(kSpeechPeriod, 0.0f));
                EXPECT_EQ(state->with([](const PlayState& s) { return s.position; }), end);
                // Play once more: from the start.
                EXPECT_TRUE(state->with([&](PlayState& s) { return playback::toggle(s, total); }));
                EXPECT_EQ(state->with([](const PlayState& s) { return s.position; }), 0.0);
            }
        }
    }
}

// The device bytes the data callback writes for a mono slice.
template <typename T>
std::vector<T> render(SampleFormat format, std::uint32_t channels, std::vector<float> mono, std::size_t samples) {
    auto callback = playback::build_output_stream({format, 48000, channels}, [mono](std::span<float> out) {
        ASSERT_EQ(out.size(), mono.size());
        std::copy(mono.begin(), mono.end(), out.begin());
    });
    EXPECT_TRUE(callback.has_value());
    std::vector<std::uint8_t> bytes(samples * sizeof(T), 0xAB);
    (*callback)(bytes);
    std::vector<T> out(samples);
    std::memcpy(out.data(), bytes.data(), bytes.size());
    return out;
}

TEST(PlaybackOutput, ClampsWritesEveryChannelAndSilencesThePartialFrame) {
    // 7 samples on 2 channels: 3 frames and one sample of silence.
    const std::vector<float> mono = {1.0f, -1.0f, 1.7f};
    EXPECT_EQ(render<std::int16_t>(SampleFormat::S16, 2, mono, 7),
              (std::vector<std::int16_t>{32767, 32767, -32767, -32767, 32767, 32767, 0}));
    EXPECT_EQ(render<std::uint16_t>(SampleFormat::U16, 2, mono, 7),
              (std::vector<std::uint16_t>{65535, 65535, 1, 1, 65535, 65535, 32768}));
    EXPECT_EQ(render<float>(SampleFormat::F32, 2, {0.25f, -3.0f, 0.5f}, 7),
              (std::vector<float>{0.25f, 0.25f, -1.0f, -1.0f, 0.5f, 0.5f, 0.0f}));
    EXPECT_EQ(render<std::int16_t>(SampleFormat::S16, 1, {0.5f, -0.5f}, 2), (std::vector<std::int16_t>{16383, -16383}));
}

TEST(PlaybackOutput, CountsTheSilenceWrittenSinceTheLastSound) {
    auto silence = std::make_shared<playback::TrailingSilence>();
    std::vector<float> next;
    auto callback = playback::build_output_stream(
        {SampleFormat::F32, 48000, 2},
        [&next](std::span<float> out) { std::copy(next.begin(), next.end(), out.begin()); }, silence);
    ASSERT_TRUE(callback.has_value());
    constexpr std::uint64_t kNever = UINT64_MAX;
    struct Slice {
        std::vector<float> mono;
        std::uint64_t frames;
    };
    const Slice slices[] = {
        {{0.0f, 0.0f, 0.0f}, kNever},   // nothing sounded yet
        {{0.0f, 0.4f, 0.0f, 0.0f}, 2},  // the quiet after the sound within its slice
        {{0.0f, 0.0f, 0.0f}, 5},        // adds up across slices
        {{0.0f, 0.0f, -0.2f}, 0},       // sound in the last frame, even negative
        {{0.0f, 0.0f}, 2},
        {{0.3f, 0.0f, 0.0f, 0.0f, 0.0f}, 4},  // a new sound starts the count again
    };
    for (const Slice& slice : slices) {
        next = slice.mono;
        std::vector<std::uint8_t> bytes(slice.mono.size() * 2 * sizeof(float));
        (*callback)(bytes);
        EXPECT_EQ(silence->frames(), slice.frames) << ::testing::PrintToString(slice.mono);
    }
}

TEST(PlaybackOutput, RefusesFormatsWithoutAConversion) {
    for (auto format : {SampleFormat::S24, SampleFormat::S32, SampleFormat::Other}) {
        auto callback = playback::build_output_stream({format, 48000, 2}, [](std::span<float>) {});
        ASSERT_FALSE(callback.has_value());
        EXPECT_EQ(callback.error(),
                  fmt::format("unsupported output sample format: {}", platform::sample_format_name(format)));
    }
}

}  // namespace
}  // namespace halvet
