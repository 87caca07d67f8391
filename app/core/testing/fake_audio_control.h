// AudioControl for tests: plain fields the test sets, and every call recorded in order.
//
//   FakeAudioControl audio;
//   audio.echo_risk = true;
//   sync_aec_arming(audio, {.live = true, .mode = SessionMode::RecordOnly}, false);
//   EXPECT_EQ(audio.calls, (std::vector<std::string>{"aec_enable"}));
//
// Not thread-safe: one test thread.
#pragma once

#include "app/core/live/audio_control.h"

#include <array>
#include <string>
#include <vector>

namespace halvet {

class FakeAudioControl final : public AudioControl {
public:
    // Calls in order: "set_mic_live true", "set_tts_gain 0.1", "aec_enable", "aec_disable", "clear_record_mix",
    // "set_record_tap SelfMic" (or "... none"), "set_input_device USB" (or "... default").
    std::vector<std::string> calls;

    bool mic_is_live = false;
    float tts_gain = 0.0f;
    bool echo_risk = false;
    bool virtual_mic = false;
    bool armed = false;
    bool aec_fails = false;  // aec_enable fails (and leaves the canceller off)
    std::array<std::optional<RecordTap>, kRouteCount> taps;
    std::optional<std::string> input_device;
    std::optional<float> input_volume;
    bool peer_tts_active = false;
    bool system_audio_active = false;
    bool self_tts_active = false;

    void set_mic_live(bool live) override;
    bool mic_live() const override { return mic_is_live; }
    void set_tts_gain(float gain) override;
    bool output_echo_risk() const override { return echo_risk; }
    bool virtual_mic_present() const override { return virtual_mic; }
    bool aec_armed() const override { return armed; }
    Result<Ok> aec_enable() override;
    void aec_disable() override;
    void clear_record_mix() override;
    void set_record_tap(Route route, std::optional<RecordTap> tap, RecordTapOwner owner) override;
    void set_input_device(std::optional<std::string> name) override;
    std::optional<float> default_input_volume() override { return input_volume; }
    bool peer_tts_recently_active() const override { return peer_tts_active; }
    bool system_audio_recently_active() const override { return system_audio_active; }
    bool self_tts_recently_active() const override { return self_tts_active; }
};

}  // namespace halvet
