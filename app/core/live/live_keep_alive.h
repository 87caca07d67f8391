// UI thread only. Keeps a live meeting going: the automatic reconnection series of each channel (one UI timer per
// channel, one step per tick, ended when its generation changes) and the one-second watchdog with its stall rule
// (a channel heard but not transcribed is reconnected) and its idle rule (a meeting left alone is asked about, then
// ended through the end action).
//
//   LiveKeepAlive keep_alive(ctx);
//   keep_alive.set_end_session_action([&] { end.end_and_save_session(); });
//   keep_alive.arm_watchdog();
//   keep_alive.begin_auto_reconnect(ChannelKind::System, false);
#pragma once

#include "app/core/entity/ui_clock.h"
#include "app/core/live/live_context.h"

#include <cstdint>
#include <functional>
#include <optional>

namespace halvet {

class LiveKeepAlive {
public:
    explicit LiveKeepAlive(LiveContext& ctx) : m_ctx(ctx) {}
    LiveKeepAlive(const LiveKeepAlive&) = delete;
    LiveKeepAlive& operator=(const LiveKeepAlive&) = delete;

    // Starts a reconnection series of the channel unless one runs; blocks it for good; ends it.
    void begin_auto_reconnect(ChannelKind kind, bool from_stall);
    void block_auto_reconnect(ChannelKind kind);
    void cancel_auto_reconnect(ChannelKind kind);
    // Restarts one channel with a fresh start request (the reconnection series' try).
    void reconnect_channel(ChannelKind kind);
    // The warning banner's Reconnect: ends the channel's series, lifts its block and restarts it.
    void reconnect_from_warning(ChannelKind kind);

    // Resets the watchdog's clocks and starts a new watchdog generation.
    void arm_watchdog();
    // The watchdog's stall rule for one channel at `now` (monotonic milliseconds).
    void try_stall_reconnect(ChannelKind kind, std::uint64_t now);
    // The idle prompt's buttons, and the whole seconds until the idle end (none while no prompt shows).
    void idle_keep_recording();
    void idle_end_now();
    std::optional<std::uint64_t> idle_remaining_secs() const;
    // Ends and saves the meeting when it is left alone or "End now" is chosen; unset, the request is only logged.
    void set_end_session_action(std::function<void()> action) { m_end_session = std::move(action); }

private:
    entity::UiTimer& series_timer(ChannelKind kind) {
        return kind == ChannelKind::Mic ? m_mic_series : m_system_series;
    }
    bool series_current(ChannelKind kind, std::uint64_t generation) const;
    void series_wait(ChannelKind kind, std::uint64_t generation);
    void series_restart(ChannelKind kind, std::uint64_t generation);
    void series_poll(ChannelKind kind, std::uint64_t generation, std::uint64_t waited_ms);
    void series_end(ChannelKind kind, std::uint64_t generation);
    void watchdog_tick(std::uint64_t generation);
    // The stall rule on the leading channel and, when the system channel leads, on a microphone that hears the
    // room rather than the loudspeaker.
    void check_stalls(ChannelKind lead, std::uint64_t now);
    void end_session();

    LiveContext& m_ctx;
    entity::UiTimer m_system_series{m_ctx.ui_clock()};
    entity::UiTimer m_mic_series{m_ctx.ui_clock()};
    entity::UiTimer m_watchdog{m_ctx.ui_clock()};
    entity::UiTimer m_surface{m_ctx.ui_clock()};
    std::function<void()> m_end_session;
};

}  // namespace halvet
