// The live watchdog over virtual time: the stall rule's forced reconnects, the idle prompt and the idle end, and a
// three-hour meeting whose provider drops every ten minutes.
#include "app/core/live/live_watchdog.h"
#include "app/core/tests/live/meeting_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvet {
namespace {

using namespace std::chrono_literals;

// Checks the stall and idle rules through direct calls on tables of inputs, then the whole
// watchdog on a meeting that runs in virtual time. The tables sit on the exact millisecond where
// an answer flips. The fixture tests send channel events or plant watch state, advance time with
// run_for so that the watchdog gets to look, and then read the result from the session state, the
// log and the counters of the fakes. Tests that loop over whole meetings call TearDown and SetUp
// themselves, so that each case starts from a new meeting.
TEST(LiveWatchdogRules, AStallNeedsSustainedVoiceNoSubtitleAndAFreeChannel) {
    constexpr std::uint64_t now = 100'000;
    // The base sits exactly on both thresholds, a subtitle 8000 ms old and a voiced run of 5000
    // ms, so moving one field by a single millisecond is enough to flip the answer.
    const ChannelWatch base{.last_subtitle_at = now - 8000, .last_voiced_at = now, .voiced_since = now - 5000};
    struct Case {
        std::string name;
        std::function<void(ChannelWatch&, AutoReconnect&)> change;
        bool due;
    };
    const std::vector<Case> cases = {
        {"the base case", {}, true},
        {"no subtitle ever", [](auto& w, auto&) { w.last_subtitle_at.reset(); }, true},
        {"a subtitle 7.999 s old", [](auto& w, auto&) { w.last_subtitle_at = now - 7999; }, false},
        {"a voiced run of 4.999 s", [](auto& w, auto&) { w.voiced_since = now - 4999; }, false},
        {"no voiced run", [](auto& w, auto&) { w.voiced_since.reset(); }, false},
        {"voice 8.000 s ago",
         [](auto& w, auto&) {
             // Both ends of the run move together: from now - 13'000 to now - 8000 is still 5000
             // ms of voice, so the case tests only how old the last voice may be. Exactly 8000 ms
             // still counts as present.
             w.last_voiced_at = now - 8000;
             w.voiced_since = now - 13'000;
         },
         true},
        {"voice 8.001 s ago",
         [](auto& w, auto&) {
             // The run is again 5000 ms long; the one extra millisecond since the last voice alone
             // turns the answer to false.
             w.last_voiced_at = now - 8001;
             w.voiced_since = now - 13'001;
         },
         false},
        {"a clock that went backwards keeps the voice present",
         [](auto& w, auto&) {
             // The last voice lies 500 ms in the future, which must count as present and not wrap
             // around to a huge age. The run is measured from voiced_since to last_voiced_at: 4500
             // + 500 = 5000 ms. Measured up to now it would be 4500 ms and no stall would be due.
             w.last_voiced_at = now + 500;
             w.voiced_since = now - 4500;
         },
         true},
        {"the last forced reconnect 7.999 s ago", [](auto& w, auto&) { w.stall_reconnect_at = now - 7999; }, false},
        {"the last forced reconnect 8 s ago", [](auto& w, auto&) { w.stall_reconnect_at = now - 8000; }, true},
        {"two forced already", [](auto& w, auto&) { w.stall_attempts = 2; }, true},
        {"three forced already", [](auto& w, auto&) { w.stall_attempts = 3; }, false},
        {"a running series", [](auto&, auto& e) { e.active = true; }, false},
        {"a blocked channel", [](auto&, auto& e) { e.blocked = true; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChannelWatch watch = base;
        AutoReconnect entry;
        // An empty function marks the case that leaves the base as it is; calling it would throw.
        if (c.change) {
            c.change(watch, entry);
        }
        EXPECT_EQ(stall_reconnect_due(watch, entry, now), c.due);
    }
}

// Idle time counts from the latest of the arming, either channel's last subtitle and the leading
// channel's last voice. A subtitle at 30'000 therefore gives false at 89'999 and true at 90'000. A
// running series or the presenter's speech rules idleness out however long the silence, and a
// clock behind the arming counts as no time passed.
TEST(LiveWatchdogRules, IdleMeansSixtyWholeSecondsWithoutActivity) {
    struct Case {
        std::string name;
        IdleInputs in;
        bool idle;
    };
    const std::vector<Case> cases = {
        {"59.999 s after arming", {.armed_at = 1000, .now = 60'999}, false},
        {"60 s after arming", {.armed_at = 1000, .now = 61'000}, true},
        {"a microphone subtitle", {.last_subtitle_at = {30'000, std::nullopt}, .armed_at = 0, .now = 89'999}, false},
        {"a system subtitle", {.last_subtitle_at = {std::nullopt, 30'000}, .armed_at = 0, .now = 90'000}, true},
        {"the leading channel's voice", {.leading_last_voiced_at = 45'000, .armed_at = 0, .now = 104'999}, false},
        {"a running series", {.reconnecting = true, .armed_at = 0, .now = 500'000}, false},
        {"the presenter's speech plays", {.presenter_speaking = true, .armed_at = 0, .now = 500'000}, false},
        {"a clock behind the arming", {.armed_at = 90'000, .now = 10'000}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(meeting_idle(c.in), c.idle);
    }
}

class LiveWatchdogTest : public test::LiveMeetingTest {
protected:
    // The prompt has no flag of its own here: it counts as shown exactly while the session state
    // holds an idle deadline.
    bool prompted() { return state().idle_deadline.has_value(); }

    std::size_t stall_lines(ChannelKind kind) const {
        // Matches only the start of the line, so every forced reconnect of the channel is counted
        // whatever its attempt number.
        return static_cast<std::size_t>(std::ranges::count_if(warnings(), [kind](const std::string& line) {
            return line.starts_with(fmt::format("[{}] stall watchdog", channel_kind_text(kind)));
        }));
    }
};

// The steps add up to the two limits: 59 + 1 = 60 s brings the prompt with 20 s left, and 19 + 1
// more seconds end the meeting at 80 s.
TEST_F(LiveWatchdogTest, ASilentMeetingPromptsAtSixtySecondsAndEndsTwentySecondsLater) {
    start(SessionMode::Translate);
    run_for(59s);
    EXPECT_FALSE(prompted());
    run_for(1s);
    ASSERT_TRUE(prompted());
    EXPECT_EQ(controller().idle_remaining_secs(), 20u);
    EXPECT_EQ(window->surfaced, 1u);
    run_for(19s);
    EXPECT_EQ(controller().idle_remaining_secs(), 1u);
    EXPECT_EQ(ends, 0u);
    run_for(1s);
    EXPECT_EQ(ends, 1u);
    EXPECT_FALSE(prompted());
    EXPECT_EQ(log_count("idle watchdog: silent \u226560s \u2014 auto-ending the forgotten recording"), 1u);
    run_for(5s);  // the watchdog stops with the meeting
    EXPECT_EQ(ends, 1u);
    // No timer may stay scheduled on the UI clock once the meeting has ended, or the watchdog
    // would go on ticking without one.
    EXPECT_EQ(ui_clock.pending(), 0u);
}

// Only activity that the idle rule counts takes the prompt away. In this mode the system channel
// leads, so a microphone level of 0.9 changes nothing while a microphone subtitle does.
TEST_F(LiveWatchdogTest, ActivityDuringThePromptRemovesIt) {
    struct Case {
        std::string name;
        ChannelKind kind;
        ChannelEvent event;
        bool removed;
    };
    const std::vector<Case> cases = {
        {"a voiced level of the leading channel", ChannelKind::System, test::level_event(0.6), true},
        {"a microphone subtitle", ChannelKind::Mic, test::partial_event("mic", "m1", "yes"), true},
        {"a quiet level", ChannelKind::System, test::level_event(0.2), false},
        {"a voiced level of the other channel", ChannelKind::Mic, test::level_event(0.9), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        start(SessionMode::Translate);
        // The prompt has been up since 60 s, so at 65 s there are 15 s left before the meeting
        // would end.
        run_for(65s);
        ASSERT_TRUE(prompted());
        send(c.kind, c.event);
        run_for(1s);
        EXPECT_EQ(prompted(), !c.removed);
        // This reaches 65 + 1 + 15 = 81 s, just past the end at 80 s. Where the prompt was
        // removed, the silence counts from 65 s and no new prompt is due before 125 s.
        run_for(15s);
        EXPECT_EQ(ends, c.removed ? 0u : 1u);
    }
}

TEST_F(LiveWatchdogTest, KeepRecordingHoldsThroughTheSameSilenceOnly) {
    start(SessionMode::Translate);
    run_for(60s);
    ASSERT_TRUE(prompted());
    controller().idle_keep_recording();
    EXPECT_FALSE(prompted());
    // Five times the idle limit, to show that the choice holds for the whole silence and does not
    // merely restart the 60 s.
    run_for(300s);
    EXPECT_FALSE(prompted());
    EXPECT_EQ(ends, 0u);

    // New activity uses up the earlier choice. Silence counts again from this subtitle, so the
    // prompt returns after 60 s and not at 59 s.
    send(ChannelKind::System, test::partial_event("system", "s1", "hello"));
    run_for(59s);
    EXPECT_FALSE(prompted());
    run_for(1s);
    EXPECT_TRUE(prompted());

    // Ends the meeting within the call; no time has to pass before the end is counted.
    controller().idle_end_now();
    EXPECT_FALSE(prompted());
    EXPECT_EQ(ends, 1u);
}

TEST_F(LiveWatchdogTest, APausedMeetingNeitherPromptsNorReconnects) {
    start(SessionMode::Translate);
    run_for(60s);
    ASSERT_TRUE(prompted());
    controller().toggle_pause();
    run_for(1s);
    EXPECT_FALSE(prompted());

    const std::uint64_t now = clock.monotonic_ms();
    // Plants a 6 s voiced run that ends now, with no subtitle and no earlier forced reconnect,
    // which meets the time limits of the stall rule. Without this the check for no stall lines
    // would pass even if the pause were ignored.
    state().watch[channel_index(ChannelKind::System)] = {.last_voiced_at = now, .voiced_since = now - 6000};
    run_for(300s);
    EXPECT_FALSE(prompted());
    EXPECT_EQ(ends, 0u);
    EXPECT_EQ(stall_lines(ChannelKind::System), 0u);
    EXPECT_FALSE(series(ChannelKind::System).active);
}

// A presenter still gets the prompt, but the window is not brought forward. While the presenter's
// own speech plays the meeting is not idle at all, so the last case expects no prompt either.
TEST_F(LiveWatchdogTest, ThePromptBringsTheWindowForwardExceptForAPresenter) {
    struct Case {
        SessionMode mode;
        bool presenter_speaking;
        bool prompted;
        std::uint64_t surfaced;
    };
    const std::vector<Case> cases = {
        {SessionMode::Translate, false, true, 1},
        {SessionMode::FaceToFace, false, true, 1},
        {SessionMode::Presenter, false, true, 0},
        {SessionMode::Presenter, true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << static_cast<int>(c.mode) << " speaking " << c.presenter_speaking);
        TearDown();
        SetUp();
        audio->self_tts_active = c.presenter_speaking;
        start(c.mode);
        run_for(61s);
        EXPECT_EQ(prompted(), c.prompted);
        EXPECT_EQ(window->surfaced, c.surfaced);
    }
}

TEST_F(LiveWatchdogTest, AStalledChannelIsForcedToReconnectThreeTimesUntilASubtitle) {
    start(SessionMode::Translate);
    std::vector<std::int64_t> stalls;
    // Sends one voiced level per second, then advances that second. A stall line that appeared
    // meanwhile is recorded with the UI clock's time in seconds, and the series it belongs to must
    // be marked as coming from a stall and not from a drop.
    auto speak_for = [&](int seconds) {
        for (int i = 0; i < seconds; ++i) {
            send(ChannelKind::System, test::level_event(0.7));
            const std::size_t before = stall_lines(ChannelKind::System);
            run_for(1s);
            if (stall_lines(ChannelKind::System) > before) {
                stalls.push_back(ui_clock.now_ms() / 1000);
                EXPECT_TRUE(series(ChannelKind::System).from_stall);
            }
        }
    };
    // Forty seconds run past 30 s and 38 s, where the 8 s spacing would allow a fourth and a fifth
    // attempt if there were no limit of three.
    speak_for(40);
    // Voiced since 0 s: 5 s of voice at the tick of 6 s, then no sooner than 8 s apart, and no fourth.
    EXPECT_EQ(stalls, (std::vector<std::int64_t>{6, 14, 22}));
    EXPECT_EQ(log_count("[System] stall watchdog: sustained voiced audio but no subtitle for \u22658s \u2014 forcing "
                        "reconnect (attempt 3/3)"),
              1u);
    EXPECT_EQ(log_count("auto-reconnect: System subtitle stall (auto-recover) \u2014 starting backoff loop"), 3u);
    // The meeting's own start plus three forced restarts.
    EXPECT_EQ(starts(ChannelKind::System), 4u);

    // A subtitle starts a new count; the silence of subtitles after it stalls again 8 s later.
    send(ChannelKind::System, test::partial_event("system", "s1", "finally"));
    stalls.clear();
    // The subtitle came at 40 s, so the next stall is due at 48 s, inside these ten seconds; the
    // voice never paused.
    speak_for(10);
    EXPECT_EQ(stalls, (std::vector<std::int64_t>{48}));
    EXPECT_EQ(state().watch[channel_index(ChannelKind::System)].stall_attempts, 1u);
}

TEST_F(LiveWatchdogTest, TheMicrophoneIsStallCheckedOnlyWhileItAloneCouldBeHeard) {
    struct Case {
        std::string name;
        std::function<void(FakeAudioControl&, testing::FakeChannelHost&)> setup;
        bool stalled;
    };
    const auto mic = ChannelKind::Mic;
    const std::vector<Case> cases = {
        {"nothing else plays", {}, true},
        {"the peer's speech plays", [](auto& audio, auto&) { audio.peer_tts_active = true; }, false},
        {"system audio plays", [](auto& audio, auto&) { audio.system_audio_active = true; }, false},
        {"the microphone channel starts", [mic](auto&, auto& host) { host.set_state(mic, ChannelState::starting()); },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        start(SessionMode::Translate);
        run_for(10s);
        if (c.setup) {
            c.setup(*audio, *channels);
        }
        const std::uint64_t now = clock.monotonic_ms();
        // A 6 s voiced run without a subtitle, enough for a stall at the next check unless the
        // case's setup prevents it.
        state().watch[channel_index(mic)] = {.last_voiced_at = now, .voiced_since = now - 6000};
        run_for(1s);
        EXPECT_EQ(stall_lines(mic), c.stalled ? 1u : 0u);
        // Where the check is held back, the voiced run is cleared as well, so voice gathered in
        // that time cannot trigger a stall later.
        EXPECT_EQ(state().watch[channel_index(mic)].voiced_since.has_value(), c.stalled);
    }
}

TEST_F(LiveWatchdogTest, AReconnectingMeetingIsNeverIdle) {
    start(SessionMode::Translate);
    // Enough refused starts to keep the series retrying to the end of the test; a successful one
    // would end it and let the silence count as idle.
    for (int i = 0; i < 10; ++i) {
        channels->fail_next_start(ChannelKind::Mic, "device busy");
    }
    run_for(10s);
    channels->set_state(ChannelKind::Mic, ChannelState::failed("device busy"));
    send(ChannelKind::Mic, test::error_event("device busy"));
    // With the first 10 s this makes 180 s without a subtitle or voice, far beyond the 80 s at
    // which a silent meeting ends.
    run_for(170s);
    EXPECT_TRUE(series(ChannelKind::Mic).active);
    EXPECT_FALSE(prompted());
    EXPECT_EQ(ends, 0u);
}

// Three hours with a provider drop every ten minutes (every other one refusing its first restart) and one stall.
TEST_F(LiveWatchdogTest, AThreeHourMeetingRecoversEveryDrop) {
    start(SessionMode::Translate);
    constexpr int kSeconds = 3 * 60 * 60;
    constexpr int kStallFrom = 5100;
    std::size_t drops = 0;
    std::size_t refused = 0;
    // A minute more after the last drop, for its series to end.
    for (int t = 1; t <= kSeconds + 60; ++t) {
        send(ChannelKind::System, test::level_event(0.5));
        // Subtitles come every 4 s, so normally no stall is due. Leaving out those at 5100 and
        // 5104 opens a gap from 5096 to 5108: long enough for one forced reconnect, too short for
        // a second one 8 s later. The nearest drops, at 4800 and 5400, stay well clear.
        const bool stalling = t >= kStallFrom && t < kStallFrom + 8;
        if (t % 4 == 0 && !stalling) {
            send(ChannelKind::System, test::partial_event("system", fmt::format("s{}", t), "words"));
        }
        if (t % 600 == 0 && t <= kSeconds) {
            ASSERT_FALSE(series(ChannelKind::System).active) << "a series still ran at " << t;
            // The count is read before it is raised, so the second, fourth and further even drops
            // are refused once: 9 of the 18.
            if (drops % 2 == 1) {
                channels->fail_next_start(ChannelKind::System, "provider unavailable");
                ++refused;
            }
            ++drops;
            channels->set_state(ChannelKind::System, ChannelState::failed("connection reset"));
            send(ChannelKind::System, test::error_event("connection reset"));
        }
        run_for(1s);
    }
    EXPECT_EQ(drops, 18u);
    EXPECT_EQ(stall_lines(ChannelKind::System), 1u);
    EXPECT_EQ(log_count("auto-reconnect: System channel recovered"), drops + 1);
    EXPECT_EQ(log_count("auto-reconnect: System channel dropped \u2014 starting backoff loop"), drops);
    // One start, one restart per drop and stall, one more for each refused first try: no series overlapped.
    EXPECT_EQ(starts(ChannelKind::System), 1 + drops + 1 + refused);
    EXPECT_EQ(series(ChannelKind::System).attempts, 0u);
    EXPECT_FALSE(series(ChannelKind::System).active);
    EXPECT_EQ(state().system_end_events_to_ignore, 0u);
    EXPECT_EQ(state().mic_end_events_to_ignore, 0u);
    EXPECT_TRUE(state().listening);
    EXPECT_EQ(ends, 0u);
    EXPECT_EQ(controller().recording_health(), RecordingHealth::Healthy);
}

}  // namespace
}  // namespace halvet
