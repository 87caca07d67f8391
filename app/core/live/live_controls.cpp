/*
 * Folds an open stretch of time into a millisecond total and reduces pause, reconnection and
 * channel state to one of three health values, touching nothing but its arguments.
 */
#include "app/core/live/live_controls.h"

#include <utility>

namespace halvet {

void close_running_interval(std::uint64_t& active_ms, std::optional<std::uint64_t>& running_since_ms,
                            std::uint64_t now_ms) {
    // The interval is taken out before the comparison, so it closes even when no time is added,
    // and the unsigned subtraction cannot wrap: open since 400 and closed at 1000 adds 600, closed
    // at 300 adds 0.
    const std::optional<std::uint64_t> since = std::exchange(running_since_ms, std::nullopt);
    if (since && now_ms > *since) {
        active_ms += now_ms - *since;
    }
}

RecordingHealth recording_health(const HealthInputs& in) {
    if (!in.live || in.paused) {
        return RecordingHealth::Healthy;
    }
    // Tested before the channel's kind, so a failed channel whose reconnection series still runs
    // reads Recovering, not Dropped.
    if (in.leading_reconnecting) {
        return RecordingHealth::Recovering;
    }
    switch (in.leading.kind) {
        case ChannelState::Kind::Running:
            return RecordingHealth::Healthy;
        case ChannelState::Kind::Starting:
            return RecordingHealth::Recovering;
        case ChannelState::Kind::Idle:
        case ChannelState::Kind::Failed:
            break;
    }
    return RecordingHealth::Dropped;
}

}  // namespace halvet
