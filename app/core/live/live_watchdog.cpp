/*
 * Decides on each tick, from instants and counters passed in, whether a silent channel must
 * reconnect and whether an idle meeting should prompt or end. Nothing is stored here: the idle
 * deadline and the answer belong to the caller and are updated through references.
 */
#include "app/core/live/live_watchdog.h"

#include <algorithm>

namespace halvet {

namespace {

// Whole seconds from `from` to `to`; a clock that went backwards gives 0.
std::uint64_t whole_secs(std::uint64_t from, std::uint64_t to) {
    // Fractions are dropped, so 1999 ms counts as 1. The comparison keeps the unsigned subtraction
    // from wrapping.
    return to > from ? (to - from) / 1000 : 0;
}

}  // namespace

bool stall_reconnect_due(const ChannelWatch& watch, const AutoReconnect& entry, std::uint64_t now) {
    constexpr std::uint64_t kSustainedSecs = 5;
    constexpr std::uint64_t kCooldownSecs = 8;
    constexpr std::uint64_t kVoicePresentMs = 8000;
    if (entry.active || entry.blocked) {
        return false;
    }
    // The run is measured up to the last voiced frame, not to now, so silence does not lengthen
    // it: 1000 to 5999 gives 4 and fails, 1000 to 6000 gives 5.
    if (!watch.voiced_since || !watch.last_voiced_at ||
        whole_secs(*watch.voiced_since, *watch.last_voiced_at) < kSustainedSecs) {
        return false;
    }
    if (watch.stall_reconnect_at && whole_secs(*watch.stall_reconnect_at, now) < kCooldownSecs) {
        return false;
    }
    if (watch.stall_attempts >= kStallReconnectsPerSilence) {
        return false;
    }
    // Compared in milliseconds, so 8000 still counts as present and 8001 does not. The first test
    // prevents a wrap when `now` is behind.
    const bool voice_present = now <= *watch.last_voiced_at || now - *watch.last_voiced_at <= kVoicePresentMs;
    const bool no_subtitle =
        !watch.last_subtitle_at || whole_secs(*watch.last_subtitle_at, now) >= kStallNoSubtitleSecs;
    return voice_present && no_subtitle;
}

bool meeting_idle(const IdleInputs& in) {
    if (in.reconnecting || in.presenter_speaking) {
        return false;
    }
    // Starting from the arming instant gives a meeting without any activity its full 60 seconds.
    std::uint64_t latest = in.armed_at;
    for (const auto& at : {in.last_subtitle_at[0], in.last_subtitle_at[1], in.leading_last_voiced_at}) {
        if (at) {
            latest = std::max(latest, *at);
        }
    }
    return whole_secs(latest, in.now) >= kIdleSilenceSecs;
}

IdleAction idle_step(bool idle, std::optional<std::uint64_t>& deadline, bool& answered, std::uint64_t now) {
    if (idle && !answered) {
        if (!deadline) {
            // Prompting at 100000 sets the deadline to 120000; ticks before it redraw, and the
            // first at or after it ends the meeting.
            deadline = now + kIdlePromptMs;
            return IdleAction::Prompt;
        }
        if (*deadline <= now) {
            deadline.reset();
            return IdleAction::End;
        }
        return IdleAction::Redraw;
    }
    if (!idle) {
        // The answer holds for one idle stretch; activity clears it, so the next stretch prompts
        // again.
        answered = false;
    }
    // Read before the reset, so a prompt that just went away gets one last redraw.
    const bool shown = deadline.has_value();
    deadline.reset();
    return shown ? IdleAction::Redraw : IdleAction::None;
}

std::uint64_t idle_seconds_left(std::uint64_t deadline, std::uint64_t now) {
    return deadline > now ? (deadline - now) / 1000 : 0;
}

}  // namespace halvet
