/*
 * The PlayerBuild tests run a PlayerController against a fake audio system: the fixture caches a
 * short meeting, a build opens a stream away from the UI thread, and its result reaches the
 * controller only when the test runs the Qt event queue. After that, they check the player's
 * PlayState, the streams the fake has recorded and the lines sent to the report callback. The fake
 * is captured when the services are made, so a test that swaps it must do so before it constructs
 * the controller. The PlayerClose test leaves the controller out and renders slices by hand, so
 * that rendered audio takes the place of elapsed time.
 */
#include "app/core/recording/player_controller.h"
#include "app/core/testing/fake_audio_system.h"
#include "app/core/tests/process_support.h"
#include "app/core/tests/recording/player_support.h"

#include <QtCore/QCoreApplication>
#include <gtest/gtest.h>

#include <cstring>

namespace halvet {
namespace {

using platform::SampleFormat;

// The name and the description differ on purpose: the opened stream is checked against the name,
// while the error texts quote the description.
platform::AudioDevice speakers(SampleFormat format = SampleFormat::F32, std::string description = "Speakers") {
    platform::AudioDevice sink;
    sink.name = "alsa_output.speakers";
    sink.description = std::move(description);
    sink.is_default = true;
    sink.format = {format, 48000, 2};
    return sink;
}

class PlayerBuild : public ::testing::Test {
protected:
    void SetUp() override {
        m_fake->set_sinks({speakers()});
        // Two seconds and a half at 24 kHz.
        m_playback.state().audio_cache.insert("m", test::mono_meeting(std::vector<float>(60000, 0.5f)), "m");
    }

    // The lambda copies the m_fake of this moment. Replacing m_fake afterwards does not reach a
    // controller that already has these services.
    PlayerServices services(Player::ReadyWait wait = {}) {
        PlayerServices s;
        s.audio_system = [fake = m_fake] { return fake; };
        s.options.wait = std::move(wait);
        s.report = [this](std::string_view line) { m_reports.emplace_back(line); };
        return s;
    }

    // Builds on the shared runtime and runs the UI queue until the build has come back.
    void build(PlayerController& controller, const std::string& id = "m") {
        controller.build_player_from_cache(id);
        EXPECT_TRUE(testing_shell::eventually([&] {
            QCoreApplication::processEvents();
            return !controller.building();
        }));
    }

    // Copies the state out in one with() call, so the fields a test compares belong together. The
    // controller must already hold a player, as the pointer is not checked.
    PlayState play_state(PlayerController& controller) {
        return controller.player()->state().with([](const PlayState& s) { return s; });
    }

    // The window is declared before the playback controller that is constructed from it, so it is
    // built first and destroyed last.
    entity::Entity m_window;
    PlaybackController m_playback{m_window, PlaybackServices{}};
    std::shared_ptr<platform::FakeAudioSystem> m_fake = std::make_shared<platform::FakeAudioSystem>();
    std::vector<std::string> m_reports;
};

TEST_F(PlayerBuild, InstallsAPlayerThatPlaysTheWindowsChoicesAndStopsWhenDropped) {
    PlayerController controller(m_window, m_playback, services());
    m_playback.select_saved_meeting("m");
    // Set by hand so that the check further down can tell that installing the player clears it.
    m_playback.state().fr_loading = true;
    PlayRequest request{.tts_gain = 1.0f, .position_sec = 0.0f, .playing = false, .mix_mode = kMixBoth, .speed = 1.0f};
    std::uint32_t installed_secs = 0;
    controller.set_request([&] { return request; });
    controller.set_installed([&](std::uint32_t secs) { installed_secs = secs; });
    m_playback.ensure_audio_decode("m");  // cached: the awaited player is built at once, off the UI thread
    // No event has been processed since the build began, so its result cannot have been delivered
    // yet.
    EXPECT_TRUE(controller.building());
    // Choices made while the stream opens reach the player.
    request = {.tts_gain = 1.0f, .position_sec = 1.0f, .playing = true, .mix_mode = kMixSource, .speed = 0.0f};
    EXPECT_TRUE(testing_shell::eventually([&] {
        QCoreApplication::processEvents();
        return !controller.building();
    }));
    ASSERT_NE(controller.player(), nullptr) << (m_reports.empty() ? "" : m_reports[0]);
    EXPECT_FALSE(m_playback.state().fr_loading);
    // The cached 60000 samples last 2.5 s at 24 kHz, and the callback gets 3 whole seconds.
    EXPECT_EQ(installed_secs, 3u);
    const PlayState s = play_state(controller);
    EXPECT_EQ(s.mode, kMixSource);
    // The request asked for speed 0, which is raised to 0.01.
    EXPECT_EQ(s.speed, 0.01);
    // The cursor stood at 1.0 s, which is sample 24000 of the 24 kHz track; positions count
    // samples, not seconds.
    EXPECT_EQ(s.position, 24000.0);
    EXPECT_TRUE(s.playing);

    const auto playbacks = m_fake->playbacks();
    ASSERT_EQ(playbacks.size(), 1u);
    EXPECT_EQ(playbacks[0].spec.device, "alsa_output.speakers");
    EXPECT_EQ(playbacks[0].spec.format.format, SampleFormat::F32);
    // Back to normal speed, so that the distance covered by the render below is easy to work out.
    controller.player()->state().with([](PlayState& p) { p.speed = 1.0; });
    // Four frames of two 4-byte float channels, 32 bytes in all.
    std::vector<std::uint8_t> bytes(4 * 8);
    playbacks[0].render(bytes);
    float first[2];
    std::memcpy(first, bytes.data(), sizeof(first));
    // The mono sample appears unchanged in both the left and the right channel.
    EXPECT_EQ(first[0], 0.5f);
    EXPECT_EQ(first[1], 0.5f);

    const auto mirrored = controller.mirror_play_state();
    ASSERT_TRUE(mirrored.has_value());
    // Four frames at 48 kHz cover two samples of the 24 kHz track, so the position moves from
    // 24000 to 24002.
    EXPECT_FLOAT_EQ(mirrored->position_sec, (24000.0f + 4.0f * 0.5f) / 24000.0f);
    EXPECT_TRUE(mirrored->playing);
    controller.drop_player();
    // The fake's flag outlives the player, which is how the test can see that dropping the player
    // closed the stream.
    EXPECT_FALSE(*playbacks[0].open);
    EXPECT_TRUE(m_reports.empty());
}

TEST_F(PlayerBuild, GainRule) {
    struct Case {
        float fr_tts_gain;
        float gain;
    };
    for (const Case& c : {Case{0.0f, 2.0f}, Case{-1.0f, 2.0f}, Case{0.05f, 0.1f}, Case{0.8f, 0.8f}}) {
        PlayerController controller(m_window, m_playback, services());
        controller.set_request([&] { return PlayRequest{.tts_gain = c.fr_tts_gain}; });
        build(controller);
        ASSERT_NE(controller.player(), nullptr);
        EXPECT_EQ(controller.player()->tts_gain(), c.gain) << c.fr_tts_gain;
        EXPECT_EQ(play_state(controller).tts_gain, c.gain);
    }
}

// With no audio cached under the id, the call returns without starting a build, so the event queue
// need not run before the checks. The loading flag stays set because no build has ended to clear
// it.
TEST_F(PlayerBuild, NothingHappensWithoutCachedAudio) {
    PlayerController controller(m_window, m_playback, services());
    m_playback.state().fr_loading = true;
    controller.build_player_from_cache("other");
    EXPECT_FALSE(controller.building());
    EXPECT_EQ(controller.player(), nullptr);
    EXPECT_TRUE(m_playback.state().fr_loading);
    EXPECT_TRUE(m_fake->playbacks().empty());
}

TEST_F(PlayerBuild, FailuresAreReportedAndKeepThePreviousPlayer) {
    struct Case {
        const char* name;
        std::function<void(platform::FakeAudioSystem&)> setup;
        std::string error;
    };
    // The text depends on how far the build got. Without a sink, or with the server down, no
    // device is known and none is named; later failures add the quoted description, with a
    // placeholder when it is empty and with its inner quotes escaped.
    const Case cases[] = {
        {"no default", [](auto& fake) { fake.set_sinks({}); }, "no default output device"},
        {"server down", [](auto& fake) { fake.set_failure("Connection refused"); },
         "default_output_config: Connection refused"},
        {"open fails", [](auto& fake) { fake.set_open_failure("Access denied"); },
         "start output stream: Access denied on \"Speakers\""},
        {"unnamed",
         [](auto& fake) {
             fake.set_sinks({speakers(SampleFormat::F32, "")});
             fake.set_open_failure("Access denied");
         },
         "start output stream: Access denied on \"<unknown output device>\""},
        {"quoted name", [](auto& fake) { fake.set_sinks({speakers(SampleFormat::S32, "Desk \"B\"")}); },
         "build output stream: unsupported output sample format: i32 on \"Desk \\\"B\\\"\""},
    };
    for (const Case& c : cases) {
        auto fake = std::make_shared<platform::FakeAudioSystem>();
        fake->set_sinks({speakers()});
        // Has to come before services(), which captures the current fake.
        m_fake = fake;
        m_reports.clear();
        PlayerController controller(m_window, m_playback, services());
        build(controller);
        // The first build succeeds, so that the failing one has a player to leave in place;
        // comparing the pointers shows that it was not rebuilt either.
        Player* previous = controller.player();
        ASSERT_NE(previous, nullptr) << c.name;
        c.setup(*fake);
        m_playback.state().fr_loading = true;
        build(controller);
        EXPECT_EQ(controller.player(), previous) << c.name;
        EXPECT_FALSE(m_playback.state().fr_loading) << c.name;
        // Comparing the whole vector also proves that the successful first build reported nothing
        // and that the failure was reported once.
        EXPECT_EQ(m_reports, std::vector<std::string>{"[halvet-playback] build player for m: " + c.error}) << c.name;
    }
}

// Three of the formats can be played. The others are refused before a stream is opened, which is
// why the fake has no playback for them.
TEST_F(PlayerBuild, OutputSampleFormats) {
    struct Case {
        SampleFormat format;
        bool plays;
    };
    const Case cases[] = {{SampleFormat::F32, true},  {SampleFormat::S16, true},  {SampleFormat::U16, true},
                          {SampleFormat::S24, false}, {SampleFormat::S32, false}, {SampleFormat::Other, false}};
    for (const Case& c : cases) {
        m_fake = std::make_shared<platform::FakeAudioSystem>();
        m_fake->set_sinks({speakers(c.format)});
        m_reports.clear();
        PlayerController controller(m_window, m_playback, services());
        build(controller);
        const auto name = platform::sample_format_name(c.format);
        EXPECT_EQ(controller.player() != nullptr, c.plays) << name;
        if (c.plays) {
            EXPECT_EQ(m_fake->playbacks().at(0).spec.format.format, c.format);
            EXPECT_TRUE(m_reports.empty());
        } else {
            EXPECT_TRUE(m_fake->playbacks().empty());
            EXPECT_EQ(m_reports, std::vector<std::string>{fmt::format(
                                     "[halvet-playback] build player for m: build output stream: unsupported output "
                                     "sample format: {} on \"Speakers\"",
                                     name)})
                << name;
        }
    }
}

TEST_F(PlayerBuild, AServerThatNeverAnswersMeetsTheDeadlineAndTheThreadEndsByItself) {
    struct Case {
        const char* name;
        std::function<void(platform::FakeAudioSystem&, bool)> hold;
        // Tells when the thread is known to be stuck. An open can be counted by the fake; the
        // hanging lookup has no such count, so its case does not wait.
        std::function<bool(platform::FakeAudioSystem&)> thread_waits;
        // A blocked open happens after the lookup, so the device is known by then; a hanging
        // lookup leaves only the placeholder.
        std::string device;
    };
    const Case cases[] = {
        {"open never ready", [](auto& fake, bool on) { fake.set_open_blocked(on); },
         [](auto& fake) { return fake.blocked_opens() == 1; }, "\"Speakers\""},
        // The lookup waits too: it runs on the playback thread, behind the same deadline.
        {"lookup hangs", [](auto& fake, bool on) { fake.set_hung(on); }, [](auto&) { return true; },
         "\"<unknown output device>\""},
    };
    for (const Case& c : cases) {
        m_fake = std::make_shared<platform::FakeAudioSystem>();
        m_fake->set_sinks({speakers()});
        m_reports.clear();
        std::chrono::milliseconds limit{0};
        // Both this pointer and the limit are captured by reference in the wait callback, so they
        // are declared before the controller.
        auto fake = m_fake;
        // The deadline passes as soon as the thread is stuck in the sound server.
        PlayerController controller(m_window, m_playback, services([&](PlayerStart& start, auto given) {
                                        limit = given;
                                        EXPECT_TRUE(testing_shell::eventually([&] { return c.thread_waits(*fake); }));
                                        // Waiting for zero milliseconds gives the timeout result
                                        // at once, so the test does not sit through the real
                                        // limit.
                                        return start.wait_for(std::chrono::milliseconds(0));
                                    }));
        c.hold(*fake, true);
        m_playback.state().fr_loading = true;
        build(controller);
        // The limit the controller passed in is checked here, although the callback did not wait
        // that long.
        EXPECT_EQ(limit, std::chrono::seconds(3)) << c.name;
        EXPECT_EQ(controller.player(), nullptr);
        EXPECT_FALSE(m_playback.state().fr_loading);
        EXPECT_EQ(m_reports, std::vector<std::string>{"[halvet-playback] build player for m: output stream startup "
                                                      "timed out on " +
                                                      c.device + ": timed out waiting on channel"})
            << c.name;
        // Released, the detached thread opens, finds itself stopped and lets the stream go.
        c.hold(*fake, false);
        EXPECT_TRUE(testing_shell::eventually([&] {
            const auto playbacks = fake->playbacks();
            return playbacks.size() == 1 && !*playbacks[0].open;
        })) << c.name;
    }
}

// The cursor is turned into samples, so 1.5 s gives 36000. When playing, a cursor at or past the
// 2.5 s end starts again from 0; when paused, it stays at the end, so 9 s gives 60000. A negative
// cursor gives 0.
TEST_F(PlayerBuild, StartingPositionFollowsTheCursor) {
    struct Case {
        float cursor;
        bool playing;
        double position;
    };
    const Case cases[] = {
        {1.5f, true, 36000.0},  {9.0f, true, 0.0},      {2.5f, true, 0.0},  {-4.0f, true, 0.0},
        {1.5f, false, 36000.0}, {9.0f, false, 60000.0}, {0.0f, false, 0.0},
    };
    for (const Case& c : cases) {
        PlayerController controller(m_window, m_playback, services());
        controller.set_request([&] { return PlayRequest{.position_sec = c.cursor, .playing = c.playing}; });
        build(controller);
        ASSERT_NE(controller.player(), nullptr);
        const PlayState s = play_state(controller);
        EXPECT_EQ(s.position, c.position) << c.cursor << " " << c.playing;
        EXPECT_EQ(s.playing, c.playing);
    }
}

// The drop comes while the build is still under way. The late result must be thrown away, and its
// stream closed, instead of becoming the current player.
TEST_F(PlayerBuild, APlayerDroppedWhileItsStreamOpensIsNeverInstalled) {
    PlayerController controller(m_window, m_playback, services());
    controller.build_player_from_cache("m");
    controller.drop_player();
    EXPECT_TRUE(testing_shell::eventually([&] {
        QCoreApplication::processEvents();
        const auto playbacks = m_fake->playbacks();
        return playbacks.size() == 1 && !*playbacks[0].open;  // built, then stopped by its own destructor
    }));
    EXPECT_EQ(controller.player(), nullptr);
}

// Closing waits for the server to play out the meeting's end only while that end may still be in it: a player that
// ended long ago, was paused, or never played closes at once.
TEST(PlayerClose, DrainsOnlyAnEndThatIsStillInTheServer) {
    struct Case {
        const char* name;
        bool play_to_end;
        int silence_after_ms;  // rendered after the last slice with sound
        int drains;
    };
    const Case cases[] = {
        {"just ended", true, 0, 1},
        {"ended 100 ms ago", true, 100, 1},
        {"ended long ago", true, 400, 0},
        {"paused before the end", false, 0, 0},
    };
    constexpr std::size_t kSliceFrames = 480;  // 10 ms at 48 kHz
    for (const Case& c : cases) {
        auto fake = std::make_shared<platform::FakeAudioSystem>();
        fake->set_sinks({platform::default_speakers()});
        // A tenth of a second at 24 kHz.
        auto player = Player::from_tracks(
            test::mono_meeting(std::vector<float>(2400, 0.5f)), [fake] { return fake; }, 1.0f);
        ASSERT_TRUE(player) << player.error();
        auto& state = (*player)->state();
        state.with([](PlayState& s) {
            s.mode = kMixSource;
            s.playing = true;
        });
        const auto stream = fake->playbacks().at(0);
        // 480 frames of two float channels make 3840 bytes, and the 2400 samples of the meeting
        // fill ten such slices.
        std::vector<std::uint8_t> slice(kSliceFrames * 2 * sizeof(float));
        const auto playing = [&] { return state.with([](const PlayState& s) { return s.playing; }); };
        stream.render(slice);
        // Runs until the player itself clears playing at the end of the track. The paused case
        // skips the loop, with only the first 10 ms of 100 rendered.
        while (c.play_to_end && playing()) {
            stream.render(slice);
        }
        // This pauses the unfinished case; for the others playing is already false.
        state.with([](PlayState& s) { s.playing = false; });
        // Each slice stands for 10 ms, so 100 ms are ten silent slices and 400 ms are forty. The
        // first still calls for a drain, the second no longer does.
        for (int ms = 0; ms < c.silence_after_ms; ms += 10) {
            stream.render(slice);
        }
        // This resets the unique_ptr inside the result and so destroys the Player. The state
        // reference is dead from here on, while the stream copy keeps its counters readable.
        player->reset();
        EXPECT_EQ(*stream.drains, c.drains) << c.name;
        EXPECT_FALSE(*stream.open) << c.name;
    }
}

}  // namespace
}  // namespace halvet
