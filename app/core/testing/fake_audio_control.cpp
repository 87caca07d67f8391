/*
 * Writes each call as a line into one list and, where the call sets something, stores it in the
 * plain field that the matching getter returns, so a test can check both order and resulting
 * state.
 */
#include "app/core/testing/fake_audio_control.h"

#include <fmt/format.h>

#include <utility>

namespace halvet {

void FakeAudioControl::set_mic_live(bool live) {
    calls.push_back(fmt::format("set_mic_live {}", live));
    mic_is_live = live;
}

void FakeAudioControl::set_tts_gain(float gain) {
    calls.push_back(fmt::format("set_tts_gain {}", gain));
    tts_gain = gain;
}

Result<Ok> FakeAudioControl::aec_enable() {
    calls.emplace_back("aec_enable");
    if (aec_fails) {
        // A failed enable also disarms a canceller that was already on, so aec_armed() is false
        // after the error.
        armed = false;
        return err("echo canceller unavailable");
    }
    armed = true;
    return Ok{};
}

void FakeAudioControl::aec_disable() {
    calls.emplace_back("aec_disable");
    armed = false;
}

void FakeAudioControl::clear_record_mix() {
    calls.emplace_back("clear_record_mix");
}

void FakeAudioControl::set_record_tap(Route route, std::optional<RecordTap> tap, RecordTapOwner /*owner*/) {
    calls.push_back(fmt::format("set_record_tap {}{}", route_log_name(route), tap ? "" : " none"));
    taps[route_index(route)] = std::move(tap);
}

void FakeAudioControl::set_input_device(std::optional<std::string> name) {
    // The line is built before the move below takes the name away.
    calls.push_back(fmt::format("set_input_device {}", name.value_or("default")));
    input_device = std::move(name);
}

}  // namespace halvet
