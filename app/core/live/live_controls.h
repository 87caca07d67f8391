// The rules of the controls that act on a running meeting without ending it: the recorded time's running interval
// and the recording's health as the toolbar's pill and the warning banners show it.
//
//   close_running_interval(state.active_time_ms, state.running_since_ms, clock.monotonic_ms());   // pause
//   RecordingHealth health = recording_health({.live = true, .leading = channels.channel_state(lead)});
//
// Pure; UI thread by convention.
#pragma once

#include "app/core/channel/channel_events.h"

#include <cstdint>
#include <optional>

namespace halvet {

// In this order: the pill's running, reconnecting and dropped looks.
enum class RecordingHealth : std::uint8_t { Healthy, Recovering, Dropped };

// Adds the open running interval up to `now_ms` to `active_ms` and closes it; nothing when none is open, and a
// clock that went backwards adds no time.
void close_running_interval(std::uint64_t& active_ms, std::optional<std::uint64_t>& running_since_ms,
                            std::uint64_t now_ms);

struct HealthInputs {
    bool live = false;
    bool paused = false;
    // The leading channel's reconnection series runs.
    bool leading_reconnecting = false;
    ChannelState leading;
};
// Healthy outside a running meeting; Recovering while the leading channel reconnects or starts; Dropped when it is
// idle or failed.
RecordingHealth recording_health(const HealthInputs& in);

}  // namespace halvet
