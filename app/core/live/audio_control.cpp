/*
 * Carries the session's audio controls over to the process-wide audio state. Flags and gain are
 * atomics in the audio namespace, while taps, device choice and echo cancellation are calls into
 * their modules. The object itself holds only the audio system and the routing probe, so two
 * instances would act on the same switches.
 */
#include "app/core/live/audio_control.h"

#include "app/core/audio/activity.h"
#include "app/core/audio/aec.h"
#include "app/core/audio/audio_capture.h"
#include "app/core/audio/audio_globals.h"
#include "app/core/audio/coreaudio.h"
#include "app/core/audio/record_mix.h"
#include "app/core/audio/routing_probe.h"
#include "app/core/audio/tts_record_tap.h"

#include <algorithm>
#include <utility>

namespace halvet {

float tts_gain_for(float tts_amp) {
    // Limits the gain to 0.1 through 10: 0 becomes 0.1, 25 becomes 10, and 1 stays 1. A setting of
    // 0 therefore does not mute.
    return std::clamp(tts_amp, 0.1f, 10.0f);
}

// The probe is passed as a plain pointer and may be null; the caller must keep it alive while this
// object can be asked about the virtual microphone.
ProcessAudioControl::ProcessAudioControl(std::shared_ptr<platform::AudioSystem> system, const RoutingProbe* probe)
    : m_system(std::move(system)), m_probe(probe) {}

void ProcessAudioControl::set_mic_live(bool live) {
    audio::MIC_LIVE.store(live);
}

bool ProcessAudioControl::mic_live() const {
    return audio::MIC_LIVE.load();
}

void ProcessAudioControl::set_tts_gain(float gain) {
    audio::TTS_GAIN.store(gain);
}

bool ProcessAudioControl::output_echo_risk() const {
    return audio::OUTPUT_NOT_HEADPHONES.load();
}

bool ProcessAudioControl::virtual_mic_present() const {
    // Without a probe the answer is "not present".
    return m_probe != nullptr && m_probe->virtual_mic_present();
}

bool ProcessAudioControl::aec_armed() const {
    return audio::AEC_ENABLED.load(std::memory_order_acquire);
}

Result<Ok> ProcessAudioControl::aec_enable() {
    return aec::enable();
}

void ProcessAudioControl::aec_disable() {
    aec::disable();
}

void ProcessAudioControl::clear_record_mix() {
    record_mix::clear();
}

void ProcessAudioControl::set_record_tap(Route route, std::optional<RecordTap> tap, RecordTapOwner owner) {
    // Each route has its own slot in a different setter, and there is no default branch: a new
    // Route needs a case here or its tap is silently ignored.
    switch (route) {
        case Route::SelfMic:
            audio_capture::set_mic_record_tap(std::move(tap), owner);
            break;
        case Route::Peer:
            scstream_capture::set_system_record_tap(std::move(tap), owner);
            break;
        case Route::SelfTts:
            audio_output::set_tts_self_record_tap(std::move(tap), owner);
            break;
        case Route::PeerTts:
            audio_output::set_tts_peer_record_tap(std::move(tap), owner);
            break;
    }
}

void ProcessAudioControl::set_input_device(std::optional<std::string> name) {
    audio_capture::set_input_device(std::move(name));
}

std::optional<float> ProcessAudioControl::default_input_volume() {
    // Without an audio system there is nothing to ask, so the volume is reported as unknown, not
    // as 0.
    if (!m_system) {
        return std::nullopt;
    }
    return coreaudio::default_input_volume(*m_system);
}

bool ProcessAudioControl::peer_tts_recently_active() const {
    return audio_output::peer_tts_recently_active();
}

bool ProcessAudioControl::system_audio_recently_active() const {
    return audio_output::system_audio_recently_active();
}

bool ProcessAudioControl::self_tts_recently_active() const {
    // Active means strictly before the deadline: with a deadline of 5000 ms, 4999 is active and
    // 5000 is not.
    return audio_output::now_ms() < audio_output::self_tts_deadline().load(std::memory_order_relaxed);
}

}  // namespace halvet
