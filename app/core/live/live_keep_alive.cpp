/*
 * Keeps a live meeting's channels running and ends a recording that has been forgotten. A
 * reconnect series moves by one-shot timers from wait to restart to poll, then ends on recovery or
 * returns to wait after a failed try. Each timer carries the generation its series began with, so
 * a late one cannot act for a newer series. The repeating watchdog starts the same series for
 * channels that hear speech but deliver no text, and then measures the meeting's silence.
 */
#include "app/core/live/live_keep_alive.h"

#include "app/core/live/auto_reconnect.h"
#include "app/core/live/channel_event_rules.h"
#include "app/core/live/live_log_target.h"
#include "app/core/live/live_watchdog.h"

#include <utility>

namespace halvet {

namespace {}  // namespace

// Starts a series unless the channel already has one, so an error followed by an end event gives
// one series, not two. `from_stall` also goes into the entry through begin_series.
void LiveKeepAlive::begin_auto_reconnect(ChannelKind kind, bool from_stall) {
    if (kind == ChannelKind::Mic && m_ctx.seams.env->fixture_mode()) {
        // The microphone is never reconnected with the consented fixture.
        cancel_auto_reconnect(kind);
        return;
    }
    AutoReconnect& entry = m_ctx.state.reconnect[channel_index(kind)];
    if (entry.active) {
        return;
    }
    const std::uint64_t generation = begin_series(entry, from_stall);
    log_to(m_ctx.log(), LogLevel::Warn, kLiveLogTarget, "auto-reconnect: {} {} \u2014 starting backoff loop",
           channel_kind_text(kind), from_stall ? "subtitle stall (auto-recover)" : "channel dropped");
    m_ctx.seams.window->request_redraw();
    series_wait(kind, generation);
}

// Marks the channel so that its end event does not start a series. reconnect_from_warning lifts
// the mark.
void LiveKeepAlive::block_auto_reconnect(ChannelKind kind) {
    block_series(m_ctx.state.reconnect[channel_index(kind)]);
}

// Touches only the entry. A timer already started still fires, and its step drops out at the
// series_current check.
void LiveKeepAlive::cancel_auto_reconnect(ChannelKind kind) {
    cancel_series(m_ctx.state.reconnect[channel_index(kind)]);
}

// Both tests are needed. If series 4 is active when a timer of series 3 fires, `active` alone
// would let the old timer drive the new series.
bool LiveKeepAlive::series_current(ChannelKind kind, std::uint64_t generation) const {
    const AutoReconnect& entry = m_ctx.state.reconnect[channel_index(kind)];
    return entry.generation == generation && entry.active;
}

void LiveKeepAlive::series_wait(ChannelKind kind, std::uint64_t generation) {
    // A pause or the end of listening ends the series here instead of leaving it waiting.
    if (!series_current(kind, generation) || !m_ctx.state.listening || m_ctx.state.paused) {
        series_end(kind, generation);
        return;
    }
    // The pause is worked out from the failed tries so far, which is why series_poll counts a
    // failure before it comes back here.
    const std::uint64_t pause =
        reconnect_pause_ms(m_ctx.state.reconnect[channel_index(kind)].attempts, m_ctx.unix_ns());
    series_timer(kind).start_once(static_cast<std::int64_t>(pause),
                                  [this, kind, generation] { series_restart(kind, generation); });
}

// The series may have been cancelled or replaced during the pause, so it is checked again before
// the channel is touched.
void LiveKeepAlive::series_restart(ChannelKind kind, std::uint64_t generation) {
    if (!series_current(kind, generation)) {
        series_end(kind, generation);
        return;
    }
    // The result is not looked at here: a failed start shows in the channel's state, which the
    // first poll reads.
    reconnect_channel(kind);
    series_timer(kind).start_once(kReconnectPollMs,
                                  [this, kind, generation] { series_poll(kind, generation, kReconnectPollMs); });
}

// `waited_ms` is the time since the restart, counted in poll steps rather than read from a clock:
// the polls pass one, two, then three times kReconnectPollMs until poll_verdict settles.
void LiveKeepAlive::series_poll(ChannelKind kind, std::uint64_t generation, std::uint64_t waited_ms) {
    if (!series_current(kind, generation)) {
        series_end(kind, generation);
        return;
    }
    switch (poll_verdict(m_ctx.channel_state(kind), waited_ms)) {
        case PollVerdict::Recovered:
            // Cleared on recovery, so that the next drop does not inherit this series' longer
            // pauses.
            m_ctx.state.reconnect[channel_index(kind)].attempts = 0;
            log_to(m_ctx.log(), LogLevel::Info, kLiveLogTarget, "auto-reconnect: {} channel recovered",
                   channel_kind_text(kind));
            series_end(kind, generation);
            return;
        case PollVerdict::Waiting:
            series_timer(kind).start_once(kReconnectPollMs, [this, kind, generation, waited_ms] {
                series_poll(kind, generation, waited_ms + kReconnectPollMs);
            });
            return;
        case PollVerdict::Failed:
            count_failed_try(m_ctx.state.reconnect[channel_index(kind)]);
            m_ctx.seams.window->request_redraw();
            series_wait(kind, generation);
            return;
    }
}

void LiveKeepAlive::series_end(ChannelKind kind, std::uint64_t generation) {
    AutoReconnect& entry = m_ctx.state.reconnect[channel_index(kind)];
    // A step of an older series finds another generation here and leaves the newer series active.
    if (entry.generation == generation) {
        entry.active = false;
        m_ctx.seams.window->request_redraw();
    }
}

// Makes one attempt to start the channel again; repeating it is up to the series.
void LiveKeepAlive::reconnect_channel(ChannelKind kind) {
    if (kind == ChannelKind::Mic && m_ctx.seams.env->fixture_mode()) {
        cancel_auto_reconnect(kind);
        m_ctx.seams.channels->stop_channel(ChannelKind::Mic);
        m_ctx.set_mic_capture(false);
        m_ctx.state.face_mode = false;
        m_ctx.state.record_mic_muted = true;
        m_ctx.seams.window->request_redraw();
        return;
    }
    // Announced before the start, because the restart may end the old session, and
    // on_session_ended would otherwise take that end for a drop.
    m_ctx.expect_restart_end(kind);
    auto started = m_ctx.seams.channels->start_channel(kind == ChannelKind::Mic ? m_ctx.mic_start_spec()
                                                                                : m_ctx.system_start_spec());
    if (started) {
        // Capture comes back only outside a pause, and a muted microphone stays muted.
        if (kind == ChannelKind::Mic && !m_ctx.state.paused) {
            m_ctx.set_mic_capture(!m_ctx.state.record_mic_muted);
        }
        if (m_ctx.state.provider_warning && m_ctx.state.provider_warning->kind == kind) {
            m_ctx.state.provider_warning.reset();
        }
    } else {
        // The series decides by the channel's state what follows.
        m_ctx.state.current_error = EngineError::from_message(started.error());
    }
    m_ctx.seams.window->request_redraw();
}

// The running series is cancelled first, so that its timer does not restart the channel a second
// time. Lifting the block lets later drops reconnect by themselves again.
void LiveKeepAlive::reconnect_from_warning(ChannelKind kind) {
    cancel_auto_reconnect(kind);
    m_ctx.state.reconnect[channel_index(kind)].blocked = false;
    reconnect_channel(kind);
}

// Forgets the times and idle answer of an earlier run. The arming time gives the idle check a
// starting point before any speech or subtitle has come.
void LiveKeepAlive::arm_watchdog() {
    m_ctx.state.watch = {};
    m_ctx.state.watchdog_armed_at = m_ctx.clock().monotonic_ms();
    m_ctx.state.idle_deadline.reset();
    m_ctx.state.idle_prompt_answered = false;
    // The tick keeps this number, so one armed earlier can be told apart from the current one.
    const std::uint64_t generation = ++m_ctx.state.watchdog_generation;
    m_watchdog.start_repeating(kWatchdogTickMs, [this, generation] { watchdog_tick(generation); });
}

void LiveKeepAlive::watchdog_tick(std::uint64_t generation) {
    if (generation != m_ctx.state.watchdog_generation || !m_ctx.state.listening) {
        m_watchdog.stop();
        return;
    }
    LiveWindowPort& window = *m_ctx.seams.window;
    if (m_ctx.state.paused) {
        // A pause withdraws a running countdown. The exchange reports whether there was one, so
        // the window is redrawn once and not at each paused tick.
        if (std::exchange(m_ctx.state.idle_deadline, std::nullopt)) {
            window.request_redraw();
        }
        return;
    }
    const std::uint64_t now = m_ctx.clock().monotonic_ms();
    const SessionMode mode = m_ctx.config().mode;
    const ChannelKind lead = leading_channel(mode);
    // Stalls come before the idle check, so a reconnect started in this tick already counts as
    // reconnecting below.
    check_stalls(lead, now);
    const bool idle = meeting_idle({
        .reconnecting = m_ctx.state.reconnect[0].active || m_ctx.state.reconnect[1].active,
        .presenter_speaking = mode == SessionMode::Presenter && m_ctx.seams.audio->self_tts_recently_active(),
        .last_subtitle_at = {m_ctx.state.watch[0].last_subtitle_at, m_ctx.state.watch[1].last_subtitle_at},
        .leading_last_voiced_at = m_ctx.state.watch[channel_index(lead)].last_voiced_at,
        .armed_at = m_ctx.state.watchdog_armed_at,
        .now = now,
    });
    switch (idle_step(idle, m_ctx.state.idle_deadline, m_ctx.state.idle_prompt_answered, now)) {
        case IdleAction::None:
            break;
        case IdleAction::Redraw:
            window.request_redraw();
            break;
        case IdleAction::Prompt:
            // In presenter mode the main window is not brought forward; the prompt is only drawn.
            if (mode != SessionMode::Presenter) {
                // After this update, as the window's own request to come forward.
                m_surface.start_once(0, [this] { m_ctx.seams.window->surface_main_window(); });
            }
            window.request_redraw();
            break;
        case IdleAction::End:
            log_to(m_ctx.log(), LogLevel::Info, kLiveLogTarget,
                   "idle watchdog: silent \u2265{}s \u2014 auto-ending the forgotten recording", kIdleSilenceSecs);
            end_session();
            break;
    }
}

void LiveKeepAlive::check_stalls(ChannelKind lead, std::uint64_t now) {
    try_stall_reconnect(lead, now);
    // When the microphone leads, the call above has already covered it.
    if (lead != ChannelKind::System) {
        return;
    }
    // What the microphone hears while the peer's speech or system audio plays may be the loudspeaker.
    const AudioControl& audio = *m_ctx.seams.audio;
    if (audio.peer_tts_recently_active() || audio.system_audio_recently_active() ||
        m_ctx.channel_state(ChannelKind::Mic).kind != ChannelState::Kind::Running) {
        // A microphone that is not running, or may be hearing the loudspeaker, gives no sign of a
        // stall, so its run of speech has to start afresh.
        m_ctx.state.watch[channel_index(ChannelKind::Mic)].voiced_since.reset();
    } else {
        try_stall_reconnect(ChannelKind::Mic, now);
    }
}

void LiveKeepAlive::try_stall_reconnect(ChannelKind kind, std::uint64_t now) {
    ChannelWatch& watch = m_ctx.state.watch[channel_index(kind)];
    if (!stall_reconnect_due(watch, m_ctx.state.reconnect[channel_index(kind)], now)) {
        return;
    }
    // The time and the try are recorded before the series starts, since stall_reconnect_due reads
    // them from the watch at the next tick. A transcript sets the count back to 0.
    watch.stall_reconnect_at = now;
    ++watch.stall_attempts;
    log_to(m_ctx.log(), LogLevel::Warn, kLiveLogTarget,
           "[{}] stall watchdog: sustained voiced audio but no subtitle for \u2265{}s \u2014 forcing reconnect "
           "(attempt {}/{})",
           channel_kind_text(kind), kStallNoSubtitleSecs, watch.stall_attempts, kStallReconnectsPerSilence);
    begin_auto_reconnect(kind, true);
}

void LiveKeepAlive::idle_keep_recording() {
    m_ctx.state.idle_deadline.reset();
    // The answer is kept for the later idle steps and lasts until the watchdog is armed again.
    m_ctx.state.idle_prompt_answered = true;
    m_ctx.seams.window->request_redraw();
}

// The countdown is settled before the meeting ends, so no prompt remains on view while the end
// action runs.
void LiveKeepAlive::idle_end_now() {
    m_ctx.state.idle_deadline.reset();
    m_ctx.state.idle_prompt_answered = true;
    m_ctx.seams.window->request_redraw();
    end_session();
}

// Empty while no countdown runs, which differs from a countdown with 0 seconds left.
std::optional<std::uint64_t> LiveKeepAlive::idle_remaining_secs() const {
    if (!m_ctx.state.idle_deadline) {
        return std::nullopt;
    }
    return idle_seconds_left(*m_ctx.state.idle_deadline, m_ctx.clock().monotonic_ms());
}

void LiveKeepAlive::end_session() {
    // Without an installed end action the request is only logged and the meeting goes on.
    if (m_end_session) {
        m_end_session();
        return;
    }
    log_to(m_ctx.log(), LogLevel::Warn, kLiveLogTarget,
           "end of the live meeting requested, but no end action is installed");
}

}  // namespace halvet
