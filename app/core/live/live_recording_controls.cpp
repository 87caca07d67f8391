#include "app/core/live/live_recording_controls.h"

#include "app/core/live/channel_event_rules.h"
#include "app/core/live/live_events.h"
#include "app/core/live/live_keep_alive.h"
#include "app/core/live/live_log_target.h"

namespace halvet {

namespace {}  // namespace

void LiveRecordingControls::toggle_pause() {
    if (!m_ctx.state.listening) {
        return;
    }
    if (m_ctx.state.paused) {
        resume_meeting();
    } else {
        pause_meeting();
    }
}

void LiveRecordingControls::pause_meeting() {
    m_ctx.state.paused = true;
    m_keep_alive.cancel_auto_reconnect(ChannelKind::System);
    m_keep_alive.cancel_auto_reconnect(ChannelKind::Mic);
    close_running_interval(m_ctx.state.active_time_ms, m_ctx.state.running_since_ms, m_ctx.clock().monotonic_ms());
    if (m_ctx.state.recorder) {
        m_ctx.state.recorder->pause();
    }
    m_events.commit_pending_partial(ChannelKind::System);
    m_ctx.seams.channels->stop_channel(ChannelKind::System);
    // The microphone channel keeps running; only its capture stops.
    m_ctx.set_mic_capture(false);
    m_events.commit_pending_partial(ChannelKind::Mic);
    settle_provisional_turns(m_ctx.state.live_sets);
    m_events.persist_live_snapshot();
    m_ctx.seams.window->request_redraw();
}

void LiveRecordingControls::resume_meeting() {
    m_ctx.state.paused = false;
    if (!m_ctx.state.running_since_ms) {
        m_ctx.state.running_since_ms = m_ctx.clock().monotonic_ms();
    }
    if (m_ctx.state.recorder) {
        m_ctx.state.recorder->resume();
    }
    if (leading_channel(m_ctx.config().mode) == ChannelKind::System) {
        // Nothing to swallow after the pause's stop, unless the banner's Reconnect started the channel meanwhile.
        m_ctx.expect_restart_end(ChannelKind::System);
        if (auto started = m_ctx.seams.channels->start_channel(m_ctx.system_start_spec()); !started) {
            m_ctx.state.current_error = EngineError::from_message(started.error());
            m_ctx.state.paused = true;
            close_running_interval(m_ctx.state.active_time_ms, m_ctx.state.running_since_ms,
                                   m_ctx.clock().monotonic_ms());
            if (m_ctx.state.recorder) {
                m_ctx.state.recorder->pause();
            }
            m_ctx.seams.window->request_redraw();
            return;
        }
    }
    // Every mode captures the microphone again, Translate included, as mute and reconnection do.
    if (!m_ctx.seams.env->fixture_mode()) {
        m_ctx.set_mic_capture(!m_ctx.state.record_mic_muted);
    }
    m_ctx.seams.window->request_redraw();
}

void LiveRecordingControls::set_record_mic_muted(bool muted) {
    if (!m_ctx.state.listening) {
        return;
    }
    if (m_ctx.seams.env->fixture_mode()) {
        // The consented fixture never captures the microphone.
        m_ctx.state.record_mic_muted = true;
        m_ctx.set_mic_capture(false);
        m_ctx.seams.window->request_redraw();
        return;
    }
    m_ctx.state.record_mic_muted = muted;
    // While paused the capture stays off; the resume applies the mute.
    if (!m_ctx.state.paused) {
        m_ctx.set_mic_capture(!muted);
        if (muted) {
            m_events.commit_pending_partial(ChannelKind::Mic);
        }
    }
    log_to(m_ctx.log(), LogLevel::Info, kLiveLogTarget, "mic {}", muted ? "muted" : "unmuted");
    m_ctx.seams.window->request_redraw();
}

void LiveRecordingControls::rearm_mic_channel(std::string_view reason) {
    if (!m_ctx.state.listening) {
        return;
    }
    if (m_ctx.seams.env->fixture_mode()) {
        m_ctx.hold_mic_for_fixture();
        return;
    }
    m_events.commit_pending_partial(ChannelKind::Mic);
    m_ctx.set_mic_capture(false);
    m_ctx.expect_restart_end(ChannelKind::Mic);
    if (auto started = m_ctx.seams.channels->start_channel(m_ctx.mic_start_spec()); !started) {
        // The meeting goes on without the microphone channel; no error is shown.
        log_to(m_ctx.log(), LogLevel::Warn, kLiveLogTarget, "mic channel re-arm ({}): {}", reason, started.error());
    }
    if (!m_ctx.state.paused) {
        m_ctx.set_mic_capture(!m_ctx.state.record_mic_muted);
    }
}

void LiveRecordingControls::apply_live_settings() {
    if (!m_ctx.state.listening || m_ctx.state.paused) {
        m_ctx.seams.window->request_redraw();
        return;
    }
    if (leading_channel(m_ctx.config().mode) == ChannelKind::Mic) {
        rearm_mic_channel("live settings");
        m_events.start_face_worker();
        m_ctx.seams.window->request_redraw();
        return;
    }
    m_ctx.expect_restart_end(ChannelKind::System);
    if (auto started = m_ctx.seams.channels->start_channel(m_ctx.system_start_spec()); !started) {
        // The meeting stays live: its leading channel reads Dropped, whose banner offers Reconnect, and the end
        // button, the idle end and the control server can still end and save it.
        m_ctx.state.current_error = EngineError::from_message(started.error());
        m_keep_alive.cancel_auto_reconnect(ChannelKind::System);
        m_keep_alive.cancel_auto_reconnect(ChannelKind::Mic);
    }
    m_ctx.seams.window->request_redraw();
}

RecordingHealth LiveRecordingControls::recording_health() const {
    const ChannelKind lead = leading_channel(m_ctx.config().mode);
    return halvet::recording_health({
        .live = m_ctx.state.listening,
        .paused = m_ctx.state.paused,
        .leading_reconnecting = m_ctx.state.reconnect[channel_index(lead)].active,
        .leading = m_ctx.channel_state(lead),
    });
}

}  // namespace halvet
