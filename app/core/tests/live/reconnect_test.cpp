// The automatic reconnection series of a live meeting's channels over virtual time: pauses, restarts, polls,
// blocking and cancelling, on fake channels scripted with states and events.
#include "app/core/live/auto_reconnect.h"
#include "app/core/tests/live/meeting_support.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace halvet {
namespace {

using namespace std::chrono_literals;

// The pause is 1 s doubled per failed attempt and cut at 30 s, plus the nanoseconds within the
// current second modulo 501, taken as milliseconds. The cap applies before the jitter, so the
// longest pause is 30.5 s.
TEST(AutoReconnectRules, PausesDoubleUpToThirtySecondsPlusTheWallClocksJitter) {
    constexpr std::int64_t kSecond = 1'765'789'500'000'000'000;  // a whole second, in nanoseconds
    struct Case {
        std::uint32_t attempts;
        std::int64_t unix_ns;
        std::uint64_t pause_ms;
    };
    // Three attempts give 8000 ms, and 999'999'999 % 501 is 492, hence 8492. An offset of 500 is
    // the largest jitter and 501 wraps to none. Five attempts would double to 32 s and are the
    // first to meet the cap; 64 and the largest count must still give the cap, where a plain shift
    // by the count would be undefined.
    const std::vector<Case> cases = {
        {0, kSecond, 1000},
        {1, kSecond + 500, 2500},
        {2, kSecond + 501, 4000},
        {3, kSecond + 999'999'999, 8492},
        {4, kSecond, 16'000},
        {5, kSecond, 30'000},
        {6, kSecond + 250'000'000, 30'000 + 250'000'000 % 501},
        {7, kSecond + 1'000, 30'000 + 1'000 % 501},
        {64, kSecond, 30'000},
        {std::numeric_limits<std::uint32_t>::max(), kSecond, 30'000},
        {0, -1'000'000'123, 1000},  // before 1970: no jitter
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "attempts " << c.attempts << " at " << c.unix_ns);
        EXPECT_EQ(reconnect_pause_ms(c.attempts, c.unix_ns), c.pause_ms);
    }
    // Samples the whole second in uneven steps: a remainder modulo 501 lies between 0 and 500, so
    // a first pause stays within 1000 to 1500 ms.
    for (std::int64_t ns = 0; ns < 1'000'000'000; ns += 7'777'777) {
        const std::uint64_t pause = reconnect_pause_ms(0, kSecond + ns);
        EXPECT_GE(pause, 1000u);
        EXPECT_LE(pause, 1500u);
    }
}

TEST(AutoReconnectRules, APollRecoversWaitsOrFails) {
    struct Case {
        ChannelState state;
        std::uint64_t waited_ms;
        PollVerdict verdict;
    };
    // Only a starting channel depends on the time waited, and the limit is inclusive: 29'500 ms
    // still waits, 30'000 ms has failed. Idle and failed channels fail at the first poll.
    const std::vector<Case> cases = {
        {ChannelState::running(), 500, PollVerdict::Recovered},
        {ChannelState::starting(), 29'500, PollVerdict::Waiting},
        {ChannelState::starting(), 30'000, PollVerdict::Failed},
        {ChannelState::idle(), 500, PollVerdict::Failed},
        {ChannelState::failed("refused"), 500, PollVerdict::Failed},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(poll_verdict(c.state, c.waited_ms), c.verdict)
            << static_cast<int>(c.state.kind) << " " << c.waited_ms;
    }
}

class LiveReconnectTest : public test::LiveMeetingTest {
protected:
    // The channel fails as the provider reports it.
    void drop(ChannelKind kind, std::string text = "connection reset by peer") {
        // The state changes before the event goes out, so the controller finds the channel already
        // failed while it handles the error. The text is copied here because the next line moves
        // it away.
        channels->set_state(kind, ChannelState::failed(text));
        send(kind, test::error_event(std::move(text)));
    }

    // Runs `span` and returns the virtual times (since the call) of the kind's starts in it.
    std::vector<std::int64_t> start_times(ChannelKind kind, std::chrono::milliseconds span) {
        std::vector<std::int64_t> times;
        const std::int64_t from = ui_clock.now_ms();
        // Starts made before the call are left out, including the one from start().
        std::size_t seen = starts(kind);
        for (std::int64_t t = 0; t < span.count(); t += kStepMs) {
            // One step at a time, so a start is dated to the end of the 50 ms step it fell in;
            // several starts in one step get the same time.
            run_for(std::chrono::milliseconds(kStepMs));
            for (; seen < starts(kind); ++seen) {
                times.push_back(ui_clock.now_ms() - from);
            }
        }
        return times;
    }
};

TEST_F(LiveReconnectTest, AFailureRecoversOnTheFirstTry) {
    start(SessionMode::Translate);
    // Planted by hand, so that the check below shows the recovery clearing it.
    state().provider_warning = ProviderWarning{"reconnecting", ChannelKind::System};
    drop(ChannelKind::System);
    EXPECT_TRUE(series(ChannelKind::System).active);
    EXPECT_EQ(controller().recording_health(), RecordingHealth::Recovering);

    // The first pause is 1000 ms plus 250 ms of jitter. The 3 s also cover the poll that finds the
    // channel running and closes the series.
    EXPECT_EQ(start_times(ChannelKind::System, 3s), (std::vector<std::int64_t>{1250}));
    EXPECT_EQ(series(ChannelKind::System).attempts, 0u);
    EXPECT_FALSE(series(ChannelKind::System).active);
    EXPECT_EQ(series(ChannelKind::System).generation, 1u);  // the replaced channel's end started nothing
    EXPECT_EQ(log_count("auto-reconnect: System channel recovered"), 1u);
    EXPECT_FALSE(state().provider_warning.has_value());
    EXPECT_EQ(controller().recording_health(), RecordingHealth::Healthy);
}

TEST_F(LiveReconnectTest, FailedTriesLengthenThePauses) {
    start(SessionMode::Translate);
    // Three failures are queued, so the fourth restart is the one that succeeds.
    for (int i = 0; i < 3; ++i) {
        channels->fail_next_start(ChannelKind::System, "provider unavailable");
    }
    drop(ChannelKind::System);
    // Pauses 1, 2, 4 and 8 s, each plus 250 ms, and each failed try polled once 500 ms after its restart.
    EXPECT_EQ(start_times(ChannelKind::System, 20s), (std::vector<std::int64_t>{1250, 4000, 8750, 17'500}));
    EXPECT_FALSE(series(ChannelKind::System).active);
    EXPECT_EQ(series(ChannelKind::System).attempts, 0u);
    // The recovery leaves the last error in place, and it is the failed restart's text, not that
    // of the original drop.
    ASSERT_TRUE(state().current_error.has_value());
    EXPECT_EQ(state().current_error->message, "provider unavailable");
}

TEST_F(LiveReconnectTest, ARestartStillStartingAfterThirtySecondsCountsAsFailed) {
    start(SessionMode::Translate);
    channels->next_start_state(ChannelKind::System, ChannelState::starting());
    drop(ChannelKind::System);
    // The first restart at 1250 ms is polled until it has waited 30'000 ms, at 31'250. That counts
    // as a failed attempt, so the second pause is 2000 + 250 ms and the next restart comes at
    // 33'500.
    EXPECT_EQ(start_times(ChannelKind::System, 40s), (std::vector<std::int64_t>{1250, 1250 + 30'000 + 2250}));
    EXPECT_EQ(log_count("auto-reconnect: System channel recovered"), 1u);
}

TEST_F(LiveReconnectTest, PausingDuringAPauseEndsTheSeriesWithoutARestart) {
    start(SessionMode::Translate);
    drop(ChannelKind::System);
    // Still inside the 1250 ms pause, so the restart is pending when the meeting is paused.
    run_for(500ms);
    controller().toggle_pause();
    EXPECT_TRUE(start_times(ChannelKind::System, 10s).empty());
    EXPECT_FALSE(series(ChannelKind::System).active);
}

TEST_F(LiveReconnectTest, ASecondFailureDuringASeriesStartsNoSecondTask) {
    start(SessionMode::Translate);
    drop(ChannelKind::System);
    run_for(300ms);
    drop(ChannelKind::System);
    send(ChannelKind::System, {channel_event::SessionEnded{}});
    EXPECT_EQ(series(ChannelKind::System).generation, 1u);
    // The first drop's pause keeps running: 1250 ms less the 300 already spent. A pause begun anew
    // by the second drop would give 1250.
    EXPECT_EQ(start_times(ChannelKind::System, 5s), (std::vector<std::int64_t>{950}));
}

TEST_F(LiveReconnectTest, ABlockedChannelWaitsForANonBlockingErrorOrTheBanner) {
    start(SessionMode::Translate);
    drop(ChannelKind::System, "HTTP 401: invalid api key");
    EXPECT_TRUE(series(ChannelKind::System).blocked);

    send(ChannelKind::System, {channel_event::SessionEnded{}});
    ChannelWatch& watch = state().watch[channel_index(ChannelKind::System)];
    const std::uint64_t now = clock.monotonic_ms();
    // Six seconds of voice up to now, set by hand on the controller's clock, give the stall check
    // something to act on. It must still leave a blocked channel alone and count no attempt.
    watch = {.last_voiced_at = now, .voiced_since = now - 6000};
    controller().try_stall_reconnect(ChannelKind::System, now);
    EXPECT_EQ(watch.stall_attempts, 0u);
    EXPECT_TRUE(start_times(ChannelKind::System, 5s).empty());
    EXPECT_EQ(series(ChannelKind::System).generation, 1u);
    // Clears the planted voice times so that they don't affect the steps below.
    watch = {};

    // The default text is a non-blocking error: it lifts the block and begins a new series. No
    // time passes before the next drop, so that series never reaches its restart.
    drop(ChannelKind::System);
    EXPECT_TRUE(series(ChannelKind::System).active);
    EXPECT_FALSE(series(ChannelKind::System).blocked);

    // The banner's Reconnect cancels the series and restarts at once; the replaced channel's end starts nothing.
    drop(ChannelKind::System, "HTTP 401: invalid api key");
    controller().reconnect_from_warning(ChannelKind::System);
    EXPECT_FALSE(series(ChannelKind::System).blocked);
    EXPECT_FALSE(series(ChannelKind::System).active);
    EXPECT_TRUE(start_times(ChannelKind::System, 5s).empty());
    // The meeting's own start and the banner's restart; the latter happened before start_times()
    // took its baseline, so it isn't in the list above.
    EXPECT_EQ(starts(ChannelKind::System), 2u);
    EXPECT_EQ(controller().recording_health(), RecordingHealth::Healthy);
}

TEST_F(LiveReconnectTest, TheFixtureNeverRestartsTheMicrophone) {
    start(SessionMode::Translate);
    // Set after the meeting has started, so it bears only on the failure and the reconnect that
    // follow.
    env->fixture_variable = "";
    const std::size_t mic_starts = starts(ChannelKind::Mic);
    drop(ChannelKind::Mic);
    EXPECT_FALSE(series(ChannelKind::Mic).active);
    EXPECT_TRUE(start_times(ChannelKind::Mic, 5s).empty());

    // The banner's path is refused as well: rather than restarting, it stops the channel and
    // leaves the microphone muted and switched off in both the meeting's state and the audio
    // control.
    controller().reconnect_from_warning(ChannelKind::Mic);
    EXPECT_EQ(starts(ChannelKind::Mic), mic_starts);
    EXPECT_EQ(channels->calls().back().op, testing::FakeChannelHost::Call::Op::Stop);
    EXPECT_TRUE(state().record_mic_muted);
    EXPECT_FALSE(state().record_mic_enabled);
    EXPECT_FALSE(audio->mic_is_live);
}

}  // namespace
}  // namespace halvet
