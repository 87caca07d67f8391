// The recording controls of LiveSessionController: pause and resume, the microphone mute, the microphone's restart,
// the push of changed settings to the running channels, and the channel and recording health queries.
#include "app/core/live/auto_reconnect.h"
#include "app/core/live/channel_event_rules.h"
#include "app/core/live/live_controls.h"
#include "app/core/live/live_session_controller.h"

namespace halvet {

namespace {

constexpr std::string_view kLogTarget = "live";

}  // namespace

void LiveSessionController::toggle_pause() {
    if (!m_state.listening) {
        return;
    }
    if (m_state.paused) {
        resume_meeting();
    } else {
        pause_meeting();
    }
}

void LiveSessionController::pause_meeting() {
    m_state.paused = true;
    cancel_auto_reconnect(ChannelKind::System);
    cancel_auto_reconnect(ChannelKind::Mic);
    close_running_interval(m_state.active_time_ms, m_state.running_since_ms, clock().monotonic_ms());
    if (m_state.recorder) {
        m_state.recorder->pause();
    }
    commit_pending_partial(ChannelKind::System);
    m_seams.channels->stop_channel(ChannelKind::System);
    // The microphone channel keeps running; only its capture stops.
    set_mic_capture(false);
    commit_pending_partial(ChannelKind::Mic);
    for (SegmentationMode segmentation : {SegmentationMode::Translation, SegmentationMode::Source}) {
        for (Turn& turn : live_set(m_state.live_sets, segmentation).turns) {
            turn.provisional = false;
            turn.provisional_until_ms.reset();
        }
    }
    persist_live_snapshot();
    m_seams.window->request_redraw();
}

void LiveSessionController::resume_meeting() {
    m_state.paused = false;
    if (!m_state.running_since_ms) {
        m_state.running_since_ms = clock().monotonic_ms();
    }
    if (m_state.recorder) {
        m_state.recorder->resume();
    }
    if (leading_channel(m_config.mode) == ChannelKind::System) {
        // Nothing to swallow after the pause's stop, unless the banner's Reconnect started the channel meanwhile.
        expect_restart_end(ChannelKind::System);
        if (auto started = m_seams.channels->start_channel(system_start_spec()); !started) {
            m_state.current_error = EngineError::from_message(started.error());
            m_state.paused = true;
            close_running_interval(m_state.active_time_ms, m_state.running_since_ms, clock().monotonic_ms());
            if (m_state.recorder) {
                m_state.recorder->pause();
            }
            m_seams.window->request_redraw();
            return;
        }
    }
    // Every mode captures the microphone again, Translate included, as mute and reconnection do.
    if (!m_seams.env->fixture_mode()) {
        set_mic_capture(!m_state.record_mic_muted);
    }
    m_seams.window->request_redraw();
}

void LiveSessionController::set_record_mic_muted(bool muted) {
    if (!m_state.listening) {
        return;
    }
    if (m_seams.env->fixture_mode()) {
        // The consented fixture never captures the microphone.
        m_state.record_mic_muted = true;
        set_mic_capture(false);
        m_seams.window->request_redraw();
        return;
    }
    m_state.record_mic_muted = muted;
    // While paused the capture stays off; the resume applies the mute.
    if (!m_state.paused) {
        set_mic_capture(!muted);
        if (muted) {
            commit_pending_partial(ChannelKind::Mic);
        }
    }
    log_to(log(), LogLevel::Info, kLogTarget, "mic {}", muted ? "muted" : "unmuted");
    m_seams.window->request_redraw();
}

void LiveSessionController::rearm_mic_channel(std::string_view reason) {
    if (!m_state.listening) {
        return;
    }
    if (m_seams.env->fixture_mode()) {
        hold_mic_for_fixture();
        return;
    }
    commit_pending_partial(ChannelKind::Mic);
    set_mic_capture(false);
    expect_restart_end(ChannelKind::Mic);
    if (auto started = m_seams.channels->start_channel(mic_start_spec()); !started) {
        // The meeting goes on without the microphone channel; no error is shown.
        log_to(log(), LogLevel::Warn, kLogTarget, "mic channel re-arm ({}): {}", reason, started.error());
    }
    if (!m_state.paused) {
        set_mic_capture(!m_state.record_mic_muted);
    }
}

void LiveSessionController::apply_live_settings() {
    if (!m_state.listening || m_state.paused) {
        m_seams.window->request_redraw();
        return;
    }
    if (leading_channel(m_config.mode) == ChannelKind::Mic) {
        rearm_mic_channel("live settings");
        start_face_worker();
        m_seams.window->request_redraw();
        return;
    }
    expect_restart_end(ChannelKind::System);
    if (auto started = m_seams.channels->start_channel(system_start_spec()); !started) {
        // The meeting stays live: its leading channel reads Dropped, whose banner offers Reconnect, and the end
        // button, the idle end and the control server can still end and save it.
        m_state.current_error = EngineError::from_message(started.error());
        cancel_auto_reconnect(ChannelKind::System);
        cancel_auto_reconnect(ChannelKind::Mic);
    }
    m_seams.window->request_redraw();
}

ChannelState LiveSessionController::channel_state(ChannelKind kind) const {
    return m_seams.channels->channel_state(kind);
}

RecordingHealth LiveSessionController::recording_health() const {
    const ChannelKind lead = leading_channel(m_config.mode);
    return halvet::recording_health({
        .live = m_state.listening,
        .paused = m_state.paused,
        .leading_reconnecting = m_state.reconnect[channel_index(lead)].active,
        .leading = channel_state(lead),
    });
}

void LiveSessionController::set_mic_capture(bool on) {
    m_seams.audio->set_mic_live(on);
    m_state.record_mic_enabled = on;
}

void LiveSessionController::expect_restart_end(ChannelKind kind) {
    // The close that replaces the channel emits its end after this call returns, whether or not the new start
    // succeeds; counted only when that close will emit one.
    if (m_seams.channels->close_emits_end(kind)) {
        ++(kind == ChannelKind::Mic ? m_state.mic_end_events_to_ignore : m_state.system_end_events_to_ignore);
    }
}

}  // namespace halvet
