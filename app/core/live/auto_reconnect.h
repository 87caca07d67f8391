// The rules of a channel's automatic reconnection series: starting, blocking and cancelling its record, the pause
// before each restart, and what a poll of the restarted channel's state means.
//
//   std::uint64_t g = begin_series(entry, /*from_stall=*/false);
//   timer.start_once(reconnect_pause_ms(entry.attempts, unix_ns()), [=] { ... });
//   switch (poll_verdict(channels.channel_state(kind), waited_ms)) { ... }
//
// Pure; UI thread by convention.
#pragma once

#include "app/core/channel/channel_events.h"
#include "app/core/live/live_state.h"

#include <cstdint>

namespace halvet {

inline constexpr std::int64_t kReconnectPollMs = 500;
// A restart still starting after this long counts as failed.
inline constexpr std::uint64_t kReconnectStartingLimitMs = 30'000;

// A new series: its generation (returned), no attempts, running, not blocked.
std::uint64_t begin_series(AutoReconnect& entry, bool from_stall);
// Refuses automatic reconnection; a running series lapses.
void block_series(AutoReconnect& entry);
// Ends the series: a scheduled step lapses. `blocked` and `from_stall` stay.
void cancel_series(AutoReconnect& entry);
// A failed try: one more attempt, saturating.
void count_failed_try(AutoReconnect& entry);

// The pause before the next restart: the smaller of 1000 x 2^attempts and 30000 ms, plus the nanosecond part of the
// wall-clock reading modulo 501 as milliseconds (no jitter for a reading before 1970).
std::uint64_t reconnect_pause_ms(std::uint32_t attempts, std::int64_t unix_ns);

enum class PollVerdict : std::uint8_t { Recovered, Waiting, Failed };
// The restarted channel after `waited_ms` of polling: running recovers; starting waits below the limit; anything
// else fails the try.
PollVerdict poll_verdict(const ChannelState& state, std::uint64_t waited_ms);

}  // namespace halvet
