// The rules of the live watchdog's one-second tick: when a channel that hears speech but delivers no subtitle is
// forced to reconnect, when the meeting counts as idle, and how the idle prompt counts down to the meeting's end.
//
//   if (stall_reconnect_due(state.watch[i], state.reconnect[i], now)) begin_auto_reconnect(kind, true);
//   switch (idle_step(meeting_idle(inputs), state.idle_end_deadline, state.idle_prompt_dismissed, now)) { ... }
//
// Pure; UI thread by convention. Instants are monotonic milliseconds.
#pragma once

#include "app/core/live/live_state.h"

#include <array>
#include <cstdint>
#include <optional>

namespace halvet {

inline constexpr std::int64_t kWatchdogTickMs = 1000;
inline constexpr std::uint64_t kIdleSilenceSecs = 60;
inline constexpr std::uint64_t kIdlePromptMs = 20'000;
inline constexpr std::uint64_t kStallNoSubtitleSecs = 8;
inline constexpr std::uint32_t kStallReconnectsPerSilence = 3;

// The channel has heard a voiced run of at least 5 s that goes on (its last voiced frame at most 8 s old), its last
// subtitle is at least 8 s old, no series runs or is blocked, the previous forced reconnect is at least 8 s old and
// fewer than three were forced since the last subtitle. Spans count in whole seconds.
bool stall_reconnect_due(const ChannelWatch& watch, const AutoReconnect& entry, std::uint64_t now);

struct IdleInputs {
    // Any channel's reconnection series runs.
    bool reconnecting = false;
    // Presenter mode while the user's translated speech plays.
    bool presenter_speaking = false;
    std::array<std::optional<std::uint64_t>, 2> last_subtitle_at;
    std::optional<std::uint64_t> leading_last_voiced_at;
    std::uint64_t armed_at = 0;
    std::uint64_t now = 0;
};
// Nothing heard or transcribed for 60 whole seconds (arming counts as activity), and nothing else keeps it busy.
bool meeting_idle(const IdleInputs& in);

enum class IdleAction : std::uint8_t {
    None,
    Redraw,  // the prompt counts down, or it went away
    Prompt,  // the prompt appeared: bring the window forward and redraw
    End,     // the deadline passed: end and save the meeting
};
// One tick of the idle prompt over the window's deadline and the "keep recording" answer.
IdleAction idle_step(bool idle, std::optional<std::uint64_t>& deadline, bool& answered, std::uint64_t now);

// Whole seconds left until the deadline; 0 once it has passed.
std::uint64_t idle_seconds_left(std::uint64_t deadline, std::uint64_t now);

}  // namespace halvet
