// The recovery of LiveSessionController: the automatic reconnection series of each channel, the one-channel restart,
// and the watchdog's tick with its stall and idle rules.
#include "app/core/live/auto_reconnect.h"
#include "app/core/live/channel_event_rules.h"
#include "app/core/live/live_session_controller.h"
#include "app/core/live/live_watchdog.h"

#include <chrono>

namespace halvet {

namespace {

constexpr std::string_view kLogTarget = "live";

}  // namespace

// Starts a series: series_wait, series_restart and series_poll hand over to one another through
// the channel's timer until the channel recovers or the series is no longer current. A drop or
// stall reported while a series is active changes nothing, so two chains never run for one
// channel. The generation taken here travels through each callback.
void LiveSessionController::begin_auto_reconnect(ChannelKind kind, bool from_stall) {
    if (kind == ChannelKind::Mic && m_seams.env->fixture_mode()) {
        // The microphone is never reconnected with the consented fixture.
        cancel_auto_reconnect(kind);
        return;
    }
    AutoReconnect& entry = m_state.reconnect[channel_index(kind)];
    if (entry.active) {
        return;
    }
    const std::uint64_t generation = begin_series(entry, from_stall);
    log_to(log(), LogLevel::Warn, kLogTarget, "auto-reconnect: {} {} \u2014 starting backoff loop",
           channel_kind_text(kind), from_stall ? "subtitle stall (auto-recover)" : "channel dropped");
    m_seams.window->request_redraw();
    series_wait(kind, generation);
}

void LiveSessionController::block_auto_reconnect(ChannelKind kind) {
    block_series(m_state.reconnect[channel_index(kind)]);
}

void LiveSessionController::cancel_auto_reconnect(ChannelKind kind) {
    cancel_series(m_state.reconnect[channel_index(kind)]);
}

// Both tests are needed. Another generation means a newer series has taken over the entry, while
// series_end clears `active` and leaves the generation as it was.
bool LiveSessionController::series_current(ChannelKind kind, std::uint64_t generation) const {
    const AutoReconnect& entry = m_state.reconnect[channel_index(kind)];
    return entry.generation == generation && entry.active;
}

// Entered for the first try and again after each failed one. A series that finds the meeting over
// or paused ends here instead of setting another timer.
void LiveSessionController::series_wait(ChannelKind kind, std::uint64_t generation) {
    if (!series_current(kind, generation) || !m_state.listening || m_state.paused) {
        series_end(kind, generation);
        return;
    }
    const std::uint64_t pause = reconnect_pause_ms(m_state.reconnect[channel_index(kind)].attempts, unix_ns());
    series_timer(kind).start_once(static_cast<std::int64_t>(pause),
                                  [this, kind, generation] { series_restart(kind, generation); });
}

// The result of the restart is not looked at here. Even when the start fails at once, the first
// poll a full kReconnectPollMs later judges the channel by its state.
void LiveSessionController::series_restart(ChannelKind kind, std::uint64_t generation) {
    if (!series_current(kind, generation)) {
        series_end(kind, generation);
        return;
    }
    reconnect_channel(kind);
    series_timer(kind).start_once(kReconnectPollMs,
                                  [this, kind, generation] { series_poll(kind, generation, kReconnectPollMs); });
}

void LiveSessionController::series_poll(ChannelKind kind, std::uint64_t generation, std::uint64_t waited_ms) {
    if (!series_current(kind, generation)) {
        series_end(kind, generation);
        return;
    }
    // `waited_ms` adds up poll intervals and is not read from a clock: the first poll gets
    // kReconnectPollMs, the second twice that, the third three times. A new restart begins the sum
    // again.
    switch (poll_verdict(channel_state(kind), waited_ms)) {
        case PollVerdict::Recovered:
            m_state.reconnect[channel_index(kind)].attempts = 0;
            log_to(log(), LogLevel::Info, kLogTarget, "auto-reconnect: {} channel recovered", channel_kind_text(kind));
            series_end(kind, generation);
            return;
        case PollVerdict::Waiting:
            series_timer(kind).start_once(kReconnectPollMs, [this, kind, generation, waited_ms] {
                series_poll(kind, generation, waited_ms + kReconnectPollMs);
            });
            return;
        case PollVerdict::Failed:
            // The failure must be counted before series_wait, which works out the next pause from
            // `attempts`.
            count_failed_try(m_state.reconnect[channel_index(kind)]);
            m_seams.window->request_redraw();
            series_wait(kind, generation);
            return;
    }
}

// A late callback of an older series may arrive here, so only a matching generation may clear
// `active`; without the test it would switch off the series that replaced it. `attempts` is left
// alone, which is why the recovered case zeroes it itself.
void LiveSessionController::series_end(ChannelKind kind, std::uint64_t generation) {
    AutoReconnect& entry = m_state.reconnect[channel_index(kind)];
    if (entry.generation == generation) {
        entry.active = false;
        m_seams.window->request_redraw();
    }
}

// One restart of one channel, shared by the series and by reconnect_from_warning. It returns
// nothing: a failure shows in `current_error` and in the channel's state.
void LiveSessionController::reconnect_channel(ChannelKind kind) {
    if (kind == ChannelKind::Mic && m_seams.env->fixture_mode()) {
        cancel_auto_reconnect(kind);
        m_seams.channels->stop_channel(ChannelKind::Mic);
        set_mic_capture(false);
        m_state.face_mode = false;
        m_state.record_mic_muted = true;
        m_seams.window->request_redraw();
        return;
    }
    // Must come before start_channel, because it asks whether closing the present channel will
    // emit an end event, and the start replaces that channel.
    expect_restart_end(kind);
    auto started = m_seams.channels->start_channel(kind == ChannelKind::Mic ? mic_start_spec() : system_start_spec());
    if (started) {
        // While paused the capture is left as it is, since resume_meeting turns it on according to
        // the mute. Otherwise the mute decides here: a muted microphone gets its channel back but
        // no capture.
        if (kind == ChannelKind::Mic && !m_state.paused) {
            set_mic_capture(!m_state.record_mic_muted);
        }
        // A warning about the other channel stays, as this restart says nothing about it.
        if (m_state.provider_warning && m_state.provider_warning->kind == kind) {
            m_state.provider_warning.reset();
        }
    } else {
        // The series decides by the channel's state what follows.
        m_state.current_error = EngineError::from_message(started.error());
    }
    m_seams.window->request_redraw();
}

// The series is cancelled first so that its pending timer finds itself out of date and does not
// restart the channel a second time. No new series is begun here.
void LiveSessionController::reconnect_from_warning(ChannelKind kind) {
    cancel_auto_reconnect(kind);
    m_state.reconnect[channel_index(kind)].blocked = false;
    reconnect_channel(kind);
}

// The stall checks run before the idle test on purpose: a series begun in this tick already counts
// as reconnecting there.
void LiveSessionController::watchdog_tick(std::uint64_t generation) {
    if (generation != m_state.watchdog_generation || !m_state.listening) {
        m_watchdog.stop();
        return;
    }
    LiveWindowPort& window = *m_seams.window;
    if (m_state.paused) {
        // A pause drops the countdown to the automatic end. The exchange returns the old deadline,
        // so the window is redrawn once and not on each tick of the pause.
        if (std::exchange(m_state.idle_end_deadline, std::nullopt)) {
            window.request_redraw();
        }
        return;
    }
    const std::uint64_t now = clock().monotonic_ms();
    const SessionMode mode = m_config.mode;
    const ChannelKind lead = leading_channel(mode);
    try_stall_reconnect(lead, now);
    if (lead == ChannelKind::System) {
        // What the microphone hears while the peer's speech or system audio plays may be the loudspeaker.
        const AudioControl& audio = *m_seams.audio;
        if (audio.peer_tts_recently_active() || audio.system_audio_recently_active() ||
            channel_state(ChannelKind::Mic).kind != ChannelState::Kind::Running) {
            // Clearing the start of the voiced stretch, and not merely skipping the check, keeps
            // the time of the playback from counting towards a stall once it stops.
            m_state.watch[channel_index(ChannelKind::Mic)].voiced_since.reset();
        } else {
            try_stall_reconnect(ChannelKind::Mic, now);
        }
    }

    // A series on either channel and the last subtitle of either are taken into account, but voice
    // only from the leading channel. The synthesized own voice matters in Presenter mode alone.
    const bool idle = meeting_idle({
        .reconnecting = m_state.reconnect[0].active || m_state.reconnect[1].active,
        .presenter_speaking = mode == SessionMode::Presenter && m_seams.audio->self_tts_recently_active(),
        .last_subtitle_at = {m_state.watch[0].last_subtitle_at, m_state.watch[1].last_subtitle_at},
        .leading_last_voiced_at = m_state.watch[channel_index(lead)].last_voiced_at,
        .armed_at = m_state.watchdog_armed_at,
        .now = now,
    });
    switch (idle_step(idle, m_state.idle_end_deadline, m_state.idle_prompt_dismissed, now)) {
        case IdleAction::None:
            break;
        case IdleAction::Redraw:
            window.request_redraw();
            break;
        case IdleAction::Prompt:
            // In Presenter mode the prompt is only drawn; the main window is not brought forward.
            if (mode != SessionMode::Presenter) {
                // After this update, as the window's own request to come forward.
                m_surface.start_once(0, [this] { m_seams.window->surface_main_window(); });
            }
            window.request_redraw();
            break;
        case IdleAction::End:
            log_to(log(), LogLevel::Info, kLogTarget,
                   "idle watchdog: silent \u2265{}s \u2014 auto-ending the forgotten recording", kIdleSilenceSecs);
            end_session();
            break;
    }
}

// The time and count are stored before the series begins, so the next tick's stall_reconnect_due
// sees this attempt. The log prints the raised count, so a first attempt after zero reads 1.
void LiveSessionController::try_stall_reconnect(ChannelKind kind, std::uint64_t now) {
    ChannelWatch& watch = m_state.watch[channel_index(kind)];
    if (!stall_reconnect_due(watch, m_state.reconnect[channel_index(kind)], now)) {
        return;
    }
    watch.stall_reconnect_at = now;
    ++watch.stall_attempts;
    log_to(log(), LogLevel::Warn, kLogTarget,
           "[{}] stall watchdog: sustained voiced audio but no subtitle for \u2265{}s \u2014 forcing reconnect "
           "(attempt {}/{})",
           channel_kind_text(kind), kStallNoSubtitleSecs, watch.stall_attempts, kStallReconnectsPerSilence);
    begin_auto_reconnect(kind, true);
}

// Clearing the deadline alone would not be enough, since the meeting may still be idle at the next
// tick; the dismissed flag is what tells idle_step that the prompt was answered.
void LiveSessionController::idle_keep_recording() {
    m_state.idle_end_deadline.reset();
    m_state.idle_prompt_dismissed = true;
    m_seams.window->request_redraw();
}

// The prompt's state is settled before end_session, so the countdown is gone even when no end
// action is installed and the meeting goes on.
void LiveSessionController::idle_end_now() {
    m_state.idle_end_deadline.reset();
    m_state.idle_prompt_dismissed = true;
    m_seams.window->request_redraw();
    end_session();
}

// An empty result means that no countdown is running, which callers must tell apart from zero
// seconds left.
std::optional<std::uint64_t> LiveSessionController::idle_remaining_secs() const {
    if (!m_state.idle_end_deadline) {
        return std::nullopt;
    }
    return idle_seconds_left(*m_state.idle_end_deadline, clock().monotonic_ms());
}

void LiveSessionController::end_session() {
    if (m_end_session) {
        m_end_session();
        return;
    }
    log_to(log(), LogLevel::Warn, kLogTarget, "end of the live meeting requested, but no end action is installed");
}

// Wall-clock time, unlike the monotonic clock behind the deadlines; an installed `unix_ns` seam
// takes precedence. Here it only feeds reconnect_pause_ms, so a clock change cannot move the idle
// end.
std::int64_t LiveSessionController::unix_ns() const {
    if (m_seams.unix_ns) {
        return m_seams.unix_ns();
    }
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace halvet
