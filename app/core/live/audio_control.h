// The audio services a live meeting drives: the process-wide flags and gain the audio threads read, the echo
// canceller, the recording mix and taps, the microphone choice, and what the routing probe found. The live session
// control talks to this seam only; FakeAudioControl (app/core/testing) records the calls.
//
//   ProcessAudioControl audio(audio_system, routing_probe);
//   audio.set_tts_gain(tts_gain_for(config.tts_amp));            // 25 -> 10, 0.05 -> 0.1
//   audio.set_record_tap(Route::SelfMic, recorder.make_tap(Route::SelfMic));
//   audio.set_mic_live(true);
//   if (audio.output_echo_risk() && !audio.aec_armed()) audio.aec_enable();
//
// UI thread; the values behind it are process-wide atomics and locked slots that audio threads also use.
#pragma once

#include "app/core/audio/record_tap.h"
#include "app/core/recording/route.h"
#include "base/result.h"

#include <memory>
#include <optional>
#include <string>

namespace halvet {

namespace platform {
class AudioSystem;
}
class RoutingProbe;

class AudioControl {
public:
    virtual ~AudioControl() = default;

    // Whether the microphone callbacks feed the recording (MIC_LIVE).
    virtual void set_mic_live(bool live) = 0;
    virtual bool mic_live() const = 0;
    // The gain of synthesized speech (TTS_GAIN); the caller clamps it.
    virtual void set_tts_gain(float gain) = 0;
    // The routing probe's finding that the default output is not headphones (OUTPUT_NOT_HEADPHONES).
    virtual bool output_echo_risk() const = 0;
    // Whether the routing probe found the virtual microphone device.
    virtual bool virtual_mic_present() const = 0;

    // The echo canceller's armed flag (AEC_ENABLED, acquire).
    virtual bool aec_armed() const = 0;
    // A fresh canceller; fails only when it cannot be built.
    virtual Result<Ok> aec_enable() = 0;
    virtual void aec_disable() = 0;

    // Empties the shared microphone/system recording mix.
    virtual void clear_record_mix() = 0;
    // Installs (or with none removes) the process-wide record tap of one route, replacing the previous one.
    virtual void set_record_tap(Route route, std::optional<RecordTap> tap, RecordTapOwner owner = 0) = 0;

    // The device the next microphone stream opens; none is the system default.
    virtual void set_input_device(std::optional<std::string> name) = 0;
    // The default input's volume (0..1), none when it cannot be read.
    virtual std::optional<float> default_input_volume() = 0;

    // The deadlines of recently audible speech and system audio.
    virtual bool peer_tts_recently_active() const = 0;
    virtual bool system_audio_recently_active() const = 0;
    // The deadline of the user's own translated speech (the microphone channel's).
    virtual bool self_tts_recently_active() const = 0;
};

// The configuration's "tts_amp" as a gain: clamped to 0.1 ... 10.0.
float tts_gain_for(float tts_amp);

// The process's own audio services. `probe` may be null (no virtual microphone known); both must outlive this.
class ProcessAudioControl final : public AudioControl {
public:
    ProcessAudioControl(std::shared_ptr<platform::AudioSystem> system, const RoutingProbe* probe);

    void set_mic_live(bool live) override;
    bool mic_live() const override;
    void set_tts_gain(float gain) override;
    bool output_echo_risk() const override;
    bool virtual_mic_present() const override;
    bool aec_armed() const override;
    Result<Ok> aec_enable() override;
    void aec_disable() override;
    void clear_record_mix() override;
    void set_record_tap(Route route, std::optional<RecordTap> tap, RecordTapOwner owner) override;
    void set_input_device(std::optional<std::string> name) override;
    std::optional<float> default_input_volume() override;
    bool peer_tts_recently_active() const override;
    bool system_audio_recently_active() const override;
    bool self_tts_recently_active() const override;

private:
    std::shared_ptr<platform::AudioSystem> m_system;
    const RoutingProbe* m_probe;
};

}  // namespace halvet
