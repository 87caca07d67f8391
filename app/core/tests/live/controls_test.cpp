// Pause, resume, mute, the microphone's restart and the settings push of a running meeting, on fake channels and a
// real meeting database.
#include "app/core/live/live_controls.h"
#include "app/core/tests/live/meeting_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvet {
namespace {

using namespace std::chrono_literals;
using Op = testing::FakeChannelHost::Call::Op;

// Checks how a running meeting's controls change its clock, channels, microphone and recording
// health. The first two tests feed tables to plain functions; the rest start a meeting, operate
// the controller and compare its state with the calls the fakes recorded. Time moves by hand
// through run_for, which is what makes exact times and counts possible. Two counters recur: a
// reconnection series' generation, and the number of channel end events still to be ignored after
// a restart.
TEST(LiveControlRules, ClosingTheRunningIntervalAddsOnlyForwardTime) {
    struct Case {
        std::string name;
        std::optional<std::uint64_t> since;
        std::uint64_t now;
        std::uint64_t active_after;
    };
    // The first row adds 3500 - 1000 = 2500 to the 5000 already counted, giving 7500. In the last
    // row the start lies after now; the values are unsigned, so a plain subtraction would wrap to
    // a huge number.
    const std::vector<Case> cases = {
        {"an open interval is added", 1000, 3500, 7500},
        {"no open interval adds nothing", std::nullopt, 3500, 5000},
        {"a clock that went backwards adds nothing", 4000, 3500, 5000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint64_t active = 5000;
        std::optional<std::uint64_t> since = c.since;
        // Both values are changed in place, and since is emptied in every case, so closing twice
        // cannot count the same interval again.
        close_running_interval(active, since, c.now);
        EXPECT_EQ(active, c.active_after);
        EXPECT_FALSE(since.has_value());
    }
}

TEST(LiveControlRules, RecordingHealthFollowsTheLeadingChannel) {
    struct Case {
        std::string name;
        HealthInputs in;
        RecordingHealth health;
    };
    const auto failed = ChannelState::failed("gone");
    // The rows show which input wins. Not live or paused gives Healthy even with a failed channel;
    // then a running reconnection series gives Recovering even if the channel reports running;
    // only after that does the leading channel's state decide.
    const std::vector<Case> cases = {
        {"not live", {.live = false, .leading = failed}, RecordingHealth::Healthy},
        {"paused with a failed channel", {.live = true, .paused = true, .leading = failed}, RecordingHealth::Healthy},
        {"a running series whatever the state",
         {.live = true, .leading_reconnecting = true, .leading = ChannelState::running()},
         RecordingHealth::Recovering},
        {"running", {.live = true, .leading = ChannelState::running()}, RecordingHealth::Healthy},
        {"starting", {.live = true, .leading = ChannelState::starting()}, RecordingHealth::Recovering},
        {"idle", {.live = true, .leading = ChannelState::idle()}, RecordingHealth::Dropped},
        {"failed", {.live = true, .leading = failed}, RecordingHealth::Dropped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(recording_health(c.in), c.health);
    }
}

class LiveControlsTest : public test::LiveMeetingTest {
protected:
    // Counts stop requests, not channels that really stopped: a stop sent to a channel that was
    // never started counts too, as the face-to-face test shows.
    std::size_t stops(ChannelKind kind) const {
        return static_cast<std::size_t>(std::ranges::count_if(
            channels->calls(), [kind](const auto& call) { return call.op == Op::Stop && call.kind == kind; }));
    }
};

TEST_F(LiveControlsTest, PauseAndResumeInFaceToFace) {
    start(SessionMode::FaceToFace);
    ASSERT_TRUE(state().record_mic_enabled);
    run_for(10s);
    // Plants a reconnection series in progress, so the pause has something to cancel. Afterwards
    // the series is inactive with no attempts, and its generation has gone up from 3 to 4, not
    // back to zero.
    state().reconnect[channel_index(ChannelKind::Mic)] = {.generation = 3, .attempts = 2, .active = true};
    send(ChannelKind::Mic, test::partial_event("mic", "m1", "hola"));
    // Taken after the start, so that an unchanged count after the resume proves the channel was
    // not started a second time.
    const std::size_t mic_starts = starts(ChannelKind::Mic);

    controller().toggle_pause();
    EXPECT_TRUE(state().paused);
    EXPECT_EQ(state().active_time_ms, 10'000u);
    EXPECT_FALSE(state().running_since_ms.has_value());
    EXPECT_EQ(recorders->log->pauses, 1u);
    EXPECT_EQ(series(ChannelKind::Mic).generation, 4u);
    EXPECT_FALSE(series(ChannelKind::Mic).active);
    EXPECT_EQ(series(ChannelKind::Mic).attempts, 0u);
    EXPECT_EQ(stops(ChannelKind::System), 1u);  // a no-op in this mode
    EXPECT_EQ(stops(ChannelKind::Mic), 0u);     // the microphone channel keeps running
    EXPECT_FALSE(state().record_mic_enabled);
    EXPECT_FALSE(audio->mic_is_live);
    // The microphone's pending partial was committed.
    const LiveSet& source = live_set(state().live_sets, SegmentationMode::Translation);
    ASSERT_EQ(source.turns.size(), 1u);
    EXPECT_EQ(source.turns[0].source_text, "hola");
    EXPECT_EQ(controller().recording_health(), RecordingHealth::Healthy);

    run_for(30s);  // paused time never counts
    controller().toggle_pause();
    EXPECT_FALSE(state().paused);
    EXPECT_EQ(starts(ChannelKind::System), 0u);
    // The channel was never stopped, so resuming only switches the capture back on.
    EXPECT_EQ(starts(ChannelKind::Mic), mic_starts);
    EXPECT_TRUE(state().record_mic_enabled);
    EXPECT_TRUE(audio->mic_is_live);
    EXPECT_EQ(recorders->log->resumes, 1u);
    // The resume opens a new interval at the present time. The total stays at 10,000 ms until that
    // interval is closed, so the 30 s of pause are in neither value.
    EXPECT_EQ(state().running_since_ms, clock.monotonic_ms());
    EXPECT_EQ(state().active_time_ms, 10'000u);
}

TEST_F(LiveControlsTest, AResumeWhoseSystemStartFailsStaysPausedAndTriesAgain) {
    start(SessionMode::Translate);
    run_for(4s);
    controller().toggle_pause();
    run_for(60s);
    // Arms a single failure: the first resume uses it up, and the second can succeed without
    // further setup.
    channels->fail_next_start(ChannelKind::System, "HTTP 401: invalid api key");

    controller().toggle_pause();
    EXPECT_TRUE(state().paused);
    ASSERT_TRUE(state().current_error.has_value());
    EXPECT_EQ(state().current_error->message, "HTTP 401: invalid api key");
    EXPECT_EQ(state().active_time_ms, 4000u);  // at most an instant added
    EXPECT_FALSE(state().running_since_ms.has_value());
    // One pause from the user's toggle and one from the failed resume, which puts the recorder
    // back to paused.
    EXPECT_EQ(recorders->log->pauses, 2u);
    EXPECT_FALSE(audio->mic_is_live);

    controller().toggle_pause();
    EXPECT_FALSE(state().paused);
    // The refused attempt counts as a start call as well, which is why the total is 3 and not 2.
    EXPECT_EQ(starts(ChannelKind::System), 3u);  // the start, the failed and the second resume
    EXPECT_EQ(channels->channel_state(ChannelKind::System), ChannelState::running());
    // A resumed Translate meeting hears the microphone again.
    EXPECT_TRUE(state().record_mic_enabled);
    EXPECT_TRUE(audio->mic_is_live);
}

TEST_F(LiveControlsTest, MuteFollowsThePauseAndCommitsTheMicrophonesPartial) {
    start(SessionMode::Translate);
    send(ChannelKind::Mic, test::partial_event("mic", "m1", "hello"));
    controller().set_record_mic_muted(true);
    EXPECT_FALSE(audio->mic_is_live);
    // The partial turned into a turn when the mute was set, so words already heard are kept.
    EXPECT_EQ(live_set(state().live_sets, SegmentationMode::Translation).turns.size(), 1u);

    controller().set_record_mic_muted(false);
    EXPECT_TRUE(audio->mic_is_live);
    controller().toggle_pause();
    // Muting while paused changes the mute only; the resume keeps the capture off.
    controller().set_record_mic_muted(true);
    EXPECT_TRUE(state().record_mic_muted);
    // Unmuting during a pause must not open the microphone; the mute set right after it is the one
    // the resume has to respect.
    controller().set_record_mic_muted(false);
    controller().set_record_mic_muted(true);
    EXPECT_FALSE(audio->mic_is_live);
    controller().toggle_pause();
    EXPECT_FALSE(state().record_mic_enabled);
    EXPECT_FALSE(audio->mic_is_live);
    // Mutes and unmutes are logged during the pause as well: three calls with true and two with
    // false in this test.
    EXPECT_EQ(log_count("mic muted"), 3u);
    EXPECT_EQ(log_count("mic unmuted"), 2u);
}

TEST_F(LiveControlsTest, TheFixtureKeepsTheMicrophoneOff) {
    env->fixture_variable = "";
    start(SessionMode::Translate);
    const std::size_t mic_starts = starts(ChannelKind::Mic);

    // The request is turned down as a whole: the mute stays, the capture stays off and no "mic
    // unmuted" line is written.
    controller().set_record_mic_muted(false);
    EXPECT_TRUE(state().record_mic_muted);
    EXPECT_FALSE(state().record_mic_enabled);
    EXPECT_EQ(log_count("mic unmuted"), 0u);

    // Both values are planted so that the re-arm has something to clear.
    state().face_mode = true;
    state().input_volume = 0.5f;
    // Forgets the calls made by the start, so the list compared at the end holds only what the
    // re-arm did, in order.
    audio->calls.clear();
    controller().rearm_mic_channel("mode switch");
    // With the fixture a re-arm ends in a stop and not in a new start, so the count must not move.
    EXPECT_EQ(starts(ChannelKind::Mic), mic_starts);
    EXPECT_EQ(channels->calls().back().op, Op::Stop);
    EXPECT_EQ(channels->calls().back().kind, ChannelKind::Mic);
    EXPECT_FALSE(state().face_mode);
    EXPECT_FALSE(state().input_volume.has_value());
    EXPECT_EQ(audio->calls, (std::vector<std::string>{"set_mic_live false", "aec_disable", "clear_record_mix"}));
}

TEST_F(LiveControlsTest, ARearmSwallowsExactlyTheEndItsCloseEmits) {
    struct Case {
        std::string name;
        std::function<void(testing::FakeChannelHost&)> before_start;
        std::function<void(testing::FakeChannelHost&)> before_rearm;
        bool refused;
        // The number of microphone end events to ignore, read right after the re-arm and before
        // any of them is delivered.
        std::uint32_t counted;
    };
    const auto mic = ChannelKind::Mic;
    // Where the start was refused there is no run to end, so nothing is counted. A run that ended
    // by itself still counts one, and so does a refused restart, because the old channel was
    // closed before the new one failed.
    const std::vector<Case> cases = {
        {"a running channel", {}, {}, false, 1},
        {"a run that ended by itself", {}, [mic](auto& host) { host.end_run_by_itself(mic); }, false, 1},
        {"no channel", [mic](auto& host) { host.fail_next_start(mic, "busy"); }, {}, false, 0},
        {"a refused restart", {}, [mic](auto& host) { host.fail_next_start(mic, "no input device"); }, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Called by hand to give each case a fresh meeting; as a pair they leave the fixture set
        // up for the framework's own teardown.
        TearDown();
        SetUp();
        // Has to come before the start, since in the "no channel" case it is the meeting's own
        // microphone start that must fail.
        if (c.before_start) {
            c.before_start(*channels);
        }
        start(SessionMode::Translate);
        if (c.before_rearm) {
            c.before_rearm(*channels);
        }
        controller().rearm_mic_channel("input device");
        EXPECT_EQ(state().mic_end_events_to_ignore, c.counted);
        EXPECT_EQ(log_count("mic channel re-arm (input device): no input device"), c.refused ? 1u : 0u);
        // A refused re-arm is only logged: the user sees no error and the capture stays live.
        EXPECT_FALSE(state().current_error.has_value());
        EXPECT_TRUE(audio->mic_is_live);

        run_for(5s);
        // Catches a wrong count in both directions. One too many would leave the counter above
        // zero; one too few would let the end event through and start a series, raising the
        // generation.
        EXPECT_EQ(state().mic_end_events_to_ignore, 0u);
        EXPECT_EQ(series(mic).generation, 0u) << "no reconnection series started";
    }
}

TEST_F(LiveControlsTest, LiveSettingsRestartTheChannelsThatCarryThem) {
    struct Case {
        SessionMode mode;
        bool paused;
        std::vector<ChannelKind> restarted;
    };
    // Only the leading channel is restarted: the system channel in Translate and RecordOnly, the
    // microphone in Presenter. A paused meeting restarts nothing.
    const std::vector<Case> cases = {
        {SessionMode::Translate, false, {ChannelKind::System}},
        {SessionMode::RecordOnly, false, {ChannelKind::System}},
        {SessionMode::Presenter, false, {ChannelKind::Mic}},
        {SessionMode::Translate, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(static_cast<int>(c.mode)) + (c.paused ? " paused" : ""));
        TearDown();
        SetUp();
        start(c.mode);
        if (c.paused) {
            controller().toggle_pause();
            // Delivers the pause's own events first, so they do not mix with what the settings
            // push causes.
            channels->deliver_events();
        }
        // Calls from this index on belong to the settings push; the earlier ones come from the
        // start and the pause.
        const std::size_t calls = channels->calls().size();
        const auto redraws = window->redraws;
        controller().config_owner().choose_pair("fr-FR", "de-DE");

        controller().apply_live_settings();
        std::vector<ChannelKind> restarted;
        for (std::size_t i = calls; i < channels->calls().size(); ++i) {
            // No separate stop may appear: the new start replaces the running channel by itself.
            ASSERT_EQ(channels->calls()[i].op, Op::Start);
            restarted.push_back(channels->calls()[i].kind);
        }
        EXPECT_EQ(restarted, c.restarted);
        if (!restarted.empty()) {
            // The pair is split between the channels: the system channel gets the first language,
            // fr-FR, and the microphone the second, de-DE.
            EXPECT_EQ(channels->last_spec(restarted[0])->target_lang,
                      restarted[0] == ChannelKind::System ? "fr-FR" : "de-DE");
        }
        // The window is redrawn in the paused case too, where no channel was touched.
        EXPECT_GT(window->redraws, redraws);

        run_for(5s);
        // Both counters are unsigned, so the sum is zero only if each of them is.
        EXPECT_EQ(state().system_end_events_to_ignore + state().mic_end_events_to_ignore, 0u);
        EXPECT_FALSE(series(ChannelKind::System).active);
        EXPECT_FALSE(series(ChannelKind::Mic).active);
    }
}

// A refused restart used to clear the meeting's live flag, after which nothing could end or save it.
TEST_F(LiveControlsTest, ARefusedSettingsRestartLeavesTheMeetingLiveAndDropped) {
    start(SessionMode::Translate);
    // A series on the other channel, to show that pushing settings cancels it even when the
    // restart itself is refused: the generation goes from 5 to 6.
    state().reconnect[channel_index(ChannelKind::Mic)] = {.generation = 5, .attempts = 1, .active = true};
    channels->fail_next_start(ChannelKind::System, "unsupported target language: xx");

    controller().apply_live_settings();
    EXPECT_TRUE(state().listening);
    ASSERT_TRUE(state().current_error.has_value());
    EXPECT_EQ(state().current_error->message, "unsupported target language: xx");
    EXPECT_FALSE(series(ChannelKind::Mic).active);
    EXPECT_EQ(series(ChannelKind::Mic).generation, 6u);

    run_for(10s);  // the replaced channel's end is swallowed: no series retries the refused start
    EXPECT_EQ(state().system_end_events_to_ignore, 0u);
    EXPECT_FALSE(series(ChannelKind::System).active);
    // The meeting's start and the refused restart; a third would mean that something retried on
    // its own.
    EXPECT_EQ(starts(ChannelKind::System), 2u);
    EXPECT_EQ(controller().recording_health(), RecordingHealth::Dropped);

    // The banner's Reconnect restarts it.
    controller().reconnect_from_warning(ChannelKind::System);
    // No failure is armed any more, so this start succeeds and the health recovers without time
    // passing.
    EXPECT_EQ(controller().recording_health(), RecordingHealth::Healthy);
    EXPECT_TRUE(controller().state().listening);

    // Left alone, the meeting still ends and saves itself.
    channels->fail_next_start(ChannelKind::System, "unsupported target language: xx");
    controller().apply_live_settings();
    // Nobody presses Reconnect this time. The meeting was still live after the refusal, so it can
    // end by itself, and it must do so exactly once.
    run_for(81s);
    EXPECT_EQ(ends, 1u);
}

}  // namespace
}  // namespace halvet
