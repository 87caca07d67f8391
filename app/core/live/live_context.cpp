/*
 * Bundles the seams, configuration and state of a live session and derives from them what the rest
 * of the session asks for: the time, the recorded duration and the start specs of both channels.
 * Both specs are built from one set of inputs read at the time of the call, so a later change of
 * configuration or state shows only in the next spec. The remaining methods change audio, channels
 * and state together, so that the flags in state match what the seams were told.
 */
#include "app/core/live/live_context.h"

#include "app/core/live/aec_arming.h"
#include "app/core/live/audio_control.h"

#include <algorithm>
#include <utility>

namespace halvet {

LiveContext::LiveContext(LiveSeams seams_in, MainConfig config_in)
    : seams(std::move(seams_in)), configs(std::move(config_in)) {
    // Filled in once, so local_time can be called without a check. unix_ns has no such default and
    // is tested at each call instead.
    if (!seams.local_time) {
        seams.local_time = [] {
            std::time_t now = std::time(nullptr);
            std::tm local{};
            ::localtime_r(&now, &local);
            return local;
        };
    }
}

std::int64_t LiveContext::unix_ns() const {
    if (seams.unix_ns) {
        return seams.unix_ns();
    }
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Adds the time of the current run to the active time already banked. With 60000 ms banked, a run
// started at 5000 and a clock at 8000, the result is 63 s; while nothing runs it is the banked
// time alone.
std::chrono::nanoseconds LiveContext::elapsed() const {
    std::chrono::nanoseconds total = std::chrono::milliseconds(state.active_time_ms);
    if (state.running_since_ms) {
        const std::uint64_t now = clock().monotonic_ms();
        // The values are unsigned: a clock reading before the start would make the subtraction
        // wrap to an enormous duration.
        if (now > *state.running_since_ms) {
            total += std::chrono::milliseconds(now - *state.running_since_ms);
        }
    }
    return total;
}

SpecInputs LiveContext::spec_inputs() const {
    // The output mode is capped at 2 before the cast, so a stored 7 is read as 2. The voiceprints
    // pointer refers into state, so the inputs must not be used after that session is reset or
    // replaced.
    return SpecInputs{
        .mode = config().mode,
        .peer_target_lang = config().peer_target_lang,
        .self_target_lang = config().self_target_lang,
        .output_mode = static_cast<SpeechRouting>(std::min<std::uint8_t>(config().output_mode, 2)),
        .sim_self = config().sim_self,
        .sim_peer = config().sim_peer,
        .text_priority = config().priority,
        .silence_ms = config().silence_ms,
        .sensitivity = config().speaker_sensitivity,
        .peer_speech_muted = config().live_view_toggle,
        .access_mode = seams.prefs().model_access_mode,
        .effective_provider = config().effective_provider(),
        .fixture = seams.env->fixture_mode(),
        .virtual_mic_present = seams.audio->virtual_mic_present(),
        .face_to_face_mic = state.face_mode,
        .voiceprints = state.voiceprint_session ? &*state.voiceprint_session : nullptr,
        .session_clusters_path = state.session_clusters_path,
    };
}

// The cannot-link seed is passed as a callback, so the channels are asked for it only when the
// spec builder calls it. The callback captures this context, which must outlive its use.
StartSpec LiveContext::mic_start_spec() const {
    return halvet::mic_start_spec(
        spec_inputs(), [this] { return seams.channels->speaker_cannot_link_sidecar_seed(ChannelKind::Mic); });
}

StartSpec LiveContext::system_start_spec() const {
    return halvet::system_start_spec(
        spec_inputs(), [this] { return seams.channels->speaker_cannot_link_sidecar_seed(ChannelKind::System); });
}

ChannelState LiveContext::channel_state(ChannelKind kind) const {
    return seams.channels->channel_state(kind);
}

// Reads state.listening at the time of the call, so a change of that flag has to be made before
// calling this.
void LiveContext::sync_aec_arming(bool device_switched) {
    halvet::sync_aec_arming(*seams.audio,
                            {.live = state.listening, .fixture = seams.env->fixture_mode(), .mode = config().mode},
                            device_switched, log());
}

void LiveContext::set_mic_capture(bool on) {
    seams.audio->set_mic_live(on);
    state.record_mic_enabled = on;
}

// Call it before the replacing start, while the old channel can still say whether its close will
// emit an end. A count that is too high would swallow a later, genuine end.
void LiveContext::expect_restart_end(ChannelKind kind) {
    // The close that replaces the channel emits its end after this call returns, whether or not the new start
    // succeeds; counted only when that close will emit one.
    if (seams.channels->close_emits_end(kind)) {
        // A counter rather than a flag, so two restarts in a row leave two end events to ignore.
        ++(kind == ChannelKind::Mic ? state.mic_end_events_to_ignore : state.system_end_events_to_ignore);
    }
}

// Stops the channel before capture is switched off, then clears what belonged to the microphone:
// face-to-face mode, the input volume, echo cancellation and the record mix. Afterwards the
// recording microphone is both disabled and muted, and later spec inputs no longer carry
// face-to-face mode.
void LiveContext::hold_mic_for_fixture() {
    AudioControl& audio = *seams.audio;
    seams.channels->stop_channel(ChannelKind::Mic);
    set_mic_capture(false);
    state.face_mode = false;
    state.record_mic_muted = true;
    state.input_volume.reset();
    audio.aec_disable();
    audio.clear_record_mix();
}

}  // namespace halvet
