/*
 * Brings the echo canceller in line with the state of the meeting. Each call compares what is
 * wanted with the armed flag and acts only on a difference or a device switch, so repeated calls
 * with unchanged inputs do nothing once the two agree.
 */
#include "app/core/live/aec_arming.h"

#include "app/core/live/live_log_target.h"

namespace halvet {

namespace {

void enable(AudioControl& audio, LogSink& log) {
    // A failure is only logged. The armed flag is read afresh on the next sync, which tries again
    // if it is still unset.
    if (auto enabled = audio.aec_enable(); !enabled) {
        log_to(log, LogLevel::Warn, kLiveLogTarget, "[aec] enable failed: {}", enabled.error());
    }
}

}  // namespace

void sync_aec_arming(AudioControl& audio, const AecArmingInputs& in, bool device_switched, LogSink& log) {
    const bool wanted = in.live && !in.fixture && in.mode == SessionMode::RecordOnly && audio.output_echo_risk();
    const bool armed = audio.aec_armed();
    if (wanted && !armed) {
        log_to(log, LogLevel::Warn, kLiveLogTarget, "[aec] armed — 仅记录 on a loudspeaker (echo cancellation on)");
        // Comes before the device-switch branch, so a switch while disarmed enables once, not
        // twice.
        enable(audio, log);
    } else if (wanted && device_switched) {
        log_to(log, LogLevel::Warn, kLiveLogTarget, "[aec] re-armed — mic device switched, filter reset");
        enable(audio, log);
    } else if (!wanted && armed) {
        log_to(log, LogLevel::Warn, kLiveLogTarget, "[aec] disarmed — headphones / not 仅记录 / stopped");
        audio.aec_disable();
    }
}

}  // namespace halvet
