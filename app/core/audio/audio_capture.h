// Microphone capture: picks the input device, opens it in its own format and turns every buffer into 50 ms
// frames of 24 kHz mono 16-bit audio, stamped on the shared monotonic clock, sent on the channel's queue.
//
//   audio_capture::set_input_device("USB Headset");          // preferences; used by the next open
//   auto [tx, rx] = rt::channel<PcmFrame>();
//   auto mic = audio_capture::open_microphone(system, tx);   // keep it while the channel runs
//   while (auto frame = co_await rx.recv()) { ... }           // audio-push task
//   mic->reset();                                              // stops the callbacks
//
// The stream's callback only copies each buffer into a preallocated ring (it never locks, allocates or logs);
// conversion, the record tap and the send run on the microphone's own "halvet-mic" thread.
//
// ConvertAccumulator: one owner (the "halvet-mic" thread). The free functions are thread-safe.
#pragma once

#include "app/core/audio/capture_ring.h"
#include "app/core/audio/loudness.h"
#include "app/core/platform/audio_system.h"
#include "base/result.h"
#include "base/rt/channel.h"
#include "types/pcm_frame.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace halvet {

// Conversion state of one input stream: downmix, linear resampling to 24 kHz, loudness, soft clip, framing.
class ConvertAccumulator {
public:
    ConvertAccumulator(std::uint32_t in_rate, std::uint32_t channels);

    // Interleaved samples in the device format; an incomplete trailing frame is dropped.
    void push_i16(std::span<const std::int16_t> samples);
    void push_f32(std::span<const float> samples);
    // Resamples what is buffered, levels it (adapting only when `adapt`), clips and converts it.
    void drain_resampler(bool adapt);
    // The next 1200 samples as 2400 little-endian bytes, when there are that many.
    std::optional<SharedBytes> next_frame();
    // Drops every pending sample.
    void clear();

    const std::vector<float>& mono() const { return m_mono; }
    const std::vector<std::int16_t>& pcm() const { return m_pcm; }
    double pos() const { return m_pos; }
    std::uint64_t blocks() const { return m_blocks; }
    const LoudnessNormalizer& normalizer() const { return m_normalizer; }

private:
    std::vector<float> m_mono;
    std::vector<float> m_resampled;
    std::vector<std::int16_t> m_pcm;
    LoudnessNormalizer m_normalizer;
    std::uint32_t m_channels;
    double m_pos = 0.0;
    std::uint64_t m_blocks = 0;
    std::uint32_t m_in_rate;
};

// The soft clip of the capture path: above 0.9 in magnitude, 0.9 + 0.1 * tanh((|x| - 0.9) / 0.1); NaN stays NaN.
float capture_soft_clip(float x);

// Whether the microphone normaliser may adapt: not while the microphone is off; always with headphones; with a
// loudspeaker only while neither translated nor system audio has been audible.
bool mic_adapt_allowed(bool mic_live, bool output_not_headphones, bool peer_tts_recent, bool system_audio_recent);

namespace audio_capture {

// A running microphone: the stream's callback only queues what the server delivers; the "halvet-mic" thread
// converts and sends it. Destroying it stops the callbacks, sends what was already queued and joins the thread.
class MicStream {
public:
    MicStream(std::unique_ptr<CapturePump> pump, std::unique_ptr<platform::AudioStream> stream)
        : m_pump(std::move(pump)), m_stream(std::move(stream)) {}

    // Buffers the callback had to drop because the capture thread fell behind.
    std::uint64_t dropped_buffers() const { return m_pump->dropped_buffers(); }

private:
    std::unique_ptr<CapturePump> m_pump;  // declared first: the stream stops before the pump drains and joins
    std::unique_ptr<platform::AudioStream> m_stream;
};

void set_input_device(std::optional<std::string> name);
std::optional<std::string> input_device();

// The preferred device (matched by its shown name or its identifier), else the built-in microphone when the default
// input is not a local one, else the default input.
Result<platform::AudioDevice> select_input_device(platform::AudioSystem& system);

Result<std::unique_ptr<MicStream>> open_microphone(platform::AudioSystem& system, rt::Sender<PcmFrame> frames);

}  // namespace audio_capture
}  // namespace halvet
