// The device side of the output lanes: every default-output lane plays through one shared stream on the default
// sink (mixed on its render callback); a virtual-microphone lane owns a stream on the virtual microphone's sink.
//
//   auto sink = DefaultDeviceSink::open(system, /*is_self=*/true, /*hold_for_presenter=*/false);
//   (*sink)->push(frame.data);                       // speech-delivering task
//   sink->reset();                                   // the last lane stops "halvet-audio-out[shared-default]"
//   auto vmic = VirtualMicSink::open(system, "BlackHole 2ch", /*is_self=*/true);
//   (*vmic)->push_mic(mic_frame.data);               // the far side hears the user with the translation
//
// Sinks are thread-safe; the device threads only wait, the work happens on the render callbacks.
#pragma once

#include "app/core/audio/audio_output.h"
#include "app/core/platform/audio_system.h"
#include "base/result.h"
#include "base/thread.h"

#include <memory>
#include <span>
#include <string>

namespace halvet {

namespace audio_output {

// The first output device whose shown name contains `name` (case-insensitive), e.g. "BlackHole 2ch".
Result<platform::AudioDevice> find_output_device(platform::AudioSystem& system, std::string_view name);

// Writes each clamped mono sample to every channel of an interleaved device buffer (f32 as is, i16 = trunc(x *
// 32767), u16 = i16 with its sign bit flipped) and fills what is left with silence. frames = samples / channels.
void write_mono_to_device(std::span<const float> mono, std::uint32_t channels, platform::SampleFormat format,
                          std::span<std::uint8_t> out);
// Frames an interleaved buffer of `bytes` holds.
std::size_t device_frames(std::size_t bytes, std::uint32_t channels, platform::SampleFormat format);

// Whether a shared default output is running (tests).
bool shared_default_output_running();

}  // namespace audio_output

// One lane on the shared default-output stream. Thread-safe.
class DefaultDeviceSink final : public AudioSink {
public:
    static Result<std::unique_ptr<DefaultDeviceSink>> open(platform::AudioSystem& system, bool is_self,
                                                           bool hold_for_presenter);
    ~DefaultDeviceSink() override;
    DefaultDeviceSink(const DefaultDeviceSink&) = delete;
    DefaultDeviceSink& operator=(const DefaultDeviceSink&) = delete;

    Result<Ok> push(SharedBytes pcm) override;
    float playback_speed() override;
    void flush_queued() override;
    const std::shared_ptr<SinkInner>& lane() const { return m_lane; }

    explicit DefaultDeviceSink(std::shared_ptr<SinkInner> lane) : m_lane(std::move(lane)) {}

private:
    std::shared_ptr<SinkInner> m_lane;
};

struct OutputStopSignal;

// A lane on its own stream into the virtual microphone. Thread-safe.
class VirtualMicSink final : public AudioSink, public MicMixSink {
public:
    static Result<std::unique_ptr<VirtualMicSink>> open(platform::AudioSystem& system, const std::string& name,
                                                        bool is_self);
    ~VirtualMicSink() override;
    VirtualMicSink(const VirtualMicSink&) = delete;
    VirtualMicSink& operator=(const VirtualMicSink&) = delete;

    Result<Ok> push(SharedBytes pcm) override;
    float playback_speed() override;
    void flush_queued() override;
    Result<Ok> push_mic(SharedBytes pcm) override;
    const std::string& device_name() const { return m_device_name; }

    VirtualMicSink(std::shared_ptr<SinkInner> lane, std::shared_ptr<OutputStopSignal> stop, NamedThread thread,
                   std::string device_name);

private:
    std::shared_ptr<SinkInner> m_lane;
    std::shared_ptr<OutputStopSignal> m_stop;
    NamedThread m_thread;
    std::string m_device_name;
};

}  // namespace halvet
