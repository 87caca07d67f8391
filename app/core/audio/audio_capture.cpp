/*
 * Turns the buffers of a chosen microphone into 24 kHz mono PCM16 frames and sends them to a
 * channel. open_microphone picks the device, starts a pump with its own thread, then opens the
 * stream. The input callback tags each buffer with the flags of that moment and queues it; on the
 * pump's thread MicConverter feeds it to a ConvertAccumulator, which mixes down, resamples,
 * levels, clips and cuts frames. The accumulator keeps leftovers between buffers, so one instance
 * must see a single stream in order.
 */
#include "app/core/audio/audio_capture.h"

#include "app/core/audio/activity.h"
#include "app/core/audio/audio_globals.h"
#include "app/core/audio/audio_log.h"
#include "app/core/audio/capture_ring.h"
#include "app/core/audio/coreaudio.h"
#include "app/core/audio/pcm.h"
#include "app/core/audio/record_tap.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <shared_mutex>

namespace halvet {
namespace {

constexpr std::size_t kReserve = 4096;
constexpr double kTargetRate = 24000.0;
constexpr float kClipKnee = 0.9f;
constexpr float kClipRange = 1.0f - 0.9f;  // 0.10000002 in single precision

}  // namespace

// Leaves magnitudes up to 0.9 unchanged and bends larger ones with tanh towards 1.0, keeping the
// sign. An input of 1.0 gives 0.9 + 0.1 * tanh(1), about 0.976. The curve has slope 1 at the knee,
// so there is no audible corner where it sets in.
float capture_soft_clip(float x) {
    const float magnitude = std::fabs(x);
    if (magnitude > kClipKnee) {
        return std::copysign(kClipKnee + kClipRange * std::tanh((magnitude - kClipKnee) / kClipRange), x);
    }
    return x;
}

// Decides whether the gain control may learn from the current sound. With headphones a live
// microphone is enough; on loudspeakers, translated speech or system audio could reach the
// microphone, and its level would be mistaken for the speaker's.
bool mic_adapt_allowed(bool mic_live, bool output_not_headphones, bool peer_tts_recent, bool system_audio_recent) {
    if (!mic_live) {
        return false;
    }
    if (!output_not_headphones) {
        return true;
    }
    return !peer_tts_recent && !system_audio_recent;
}

ConvertAccumulator::ConvertAccumulator(std::uint32_t in_rate, std::uint32_t channels)
    : m_normalizer(LoudnessNormalizer::microphone()), m_channels(channels), m_in_rate(in_rate) {
    m_mono.reserve(kReserve);
    m_resampled.reserve(kReserve);
    m_pcm.reserve(kReserve);
}

// Mixes down by averaging the channels of a frame, so the sum of several loud channels cannot
// exceed full scale: stereo 0.5 and -0.1 become 0.2. Samples that do not fill a last frame are
// left out.
void ConvertAccumulator::push_i16(std::span<const std::int16_t> samples) {
    // Also catches a channel count of 0, which would divide by zero below.
    if (m_channels <= 1) {
        for (auto s : samples) {
            m_mono.push_back(pcm::i16_to_f32(s));
        }
        return;
    }
    const std::size_t frames = samples.size() / m_channels;
    for (std::size_t f = 0; f < frames; ++f) {
        float sum = 0.0f;
        for (std::uint32_t c = 0; c < m_channels; ++c) {
            sum += pcm::i16_to_f32(samples[f * m_channels + c]);
        }
        m_mono.push_back(sum / static_cast<float>(m_channels));
    }
}

// Same averaging as push_i16. Floats are not limited here, so values beyond 1.0 travel on until
// the soft clip.
void ConvertAccumulator::push_f32(std::span<const float> samples) {
    if (m_channels <= 1) {
        m_mono.insert(m_mono.end(), samples.begin(), samples.end());
        return;
    }
    const std::size_t frames = samples.size() / m_channels;
    for (std::size_t f = 0; f < frames; ++f) {
        float sum = 0.0f;
        for (std::uint32_t c = 0; c < m_channels; ++c) {
            sum += samples[f * m_channels + c];
        }
        m_mono.push_back(sum / static_cast<float>(m_channels));
    }
}

// Resamples by linear interpolation, then levels and clips the result into m_pcm. m_pos is the
// fractional read position within m_mono and survives between calls, so buffer borders leave no
// seam. At 48000 Hz the step is 2: five samples yield those at 0 and 2, the position reaches 4,
// four samples are erased, and the fifth stays as the start of the next call.
void ConvertAccumulator::drain_resampler(bool adapt) {
    // Interpolation needs a right-hand neighbour. Returning here also keeps size() - 1 in the loop
    // condition from wrapping on an empty buffer.
    if (m_mono.size() < 2) {
        return;
    }
    const double step = static_cast<double>(m_in_rate) / kTargetRate;
    m_resampled.clear();
    auto i = static_cast<std::size_t>(std::floor(m_pos));
    while (i + 1 <= m_mono.size() - 1) {
        const float frac = static_cast<float>(m_pos - static_cast<double>(i));
        m_resampled.push_back(m_mono[i] + (m_mono[i + 1] - m_mono[i]) * frac);
        m_pos += step;
        i = static_cast<std::size_t>(std::floor(m_pos));
    }
    // Position and buffer must move together by the same whole number. If the step has jumped past
    // the end, both stay put: six samples at 96000 Hz leave the position at 8, and later input
    // fills the gap.
    if (i > 0 && i <= m_mono.size()) {
        m_mono.erase(m_mono.begin(), m_mono.begin() + static_cast<std::ptrdiff_t>(i));
        m_pos -= static_cast<double>(i);
    }
    // Without output the normalizer is not run and the block number does not advance.
    if (m_resampled.empty()) {
        return;
    }
    const float level_in = m_normalizer.process(m_resampled, adapt);
    const float gain = m_normalizer.gain_db();
    audio::MIC_AGC_GAIN_DB.store(gain, std::memory_order_relaxed);
    const std::uint64_t n = m_blocks++;
    // Logs blocks 0, 1 and 2, then 250, 500 and so on. The output level is calculated, not
    // measured: -30 dBFS in with 12 dB of gain shows as -18.
    if (n < 3 || n % 250 == 0) {
        audio_log::info("mic agc #{} in={:.1f}dBFS out={:.1f}dBFS gain={:.1f}dB est={:.1f}dBFS adapt={}", n, level_in,
                        level_in + gain, gain, m_normalizer.estimate().value_or(-180.0f), adapt);
    }
    for (float x : m_resampled) {
        // Clipping comes before the integer conversion, so peaks above 0.9 are rounded off while
        // still in floating point.
        m_pcm.push_back(pcm::f32_to_i16(capture_soft_clip(x)));
    }
    m_resampled.clear();
}

// Returns nothing until a full frame has gathered; callers loop, since one buffer may complete
// several. The remainder moves to the front of m_pcm and begins the next frame.
std::optional<SharedBytes> ConvertAccumulator::next_frame() {
    if (m_pcm.size() < kCaptureFrameSamples) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(kCaptureFrameSamples * 2);
    pcm::append_pcm16_from_i16(std::span(m_pcm.data(), kCaptureFrameSamples), bytes);
    m_pcm.erase(m_pcm.begin(), m_pcm.begin() + static_cast<std::ptrdiff_t>(kCaptureFrameSamples));
    return SharedBytes::from(std::move(bytes));
}

// Drops the audio held at all stages. m_pos has to go with it, as it indexes into m_mono. The
// normalizer's state and the block count are kept.
void ConvertAccumulator::clear() {
    m_mono.clear();
    m_resampled.clear();
    m_pcm.clear();
    m_pos = 0.0;
}

namespace audio_capture {
namespace {

std::shared_mutex& pref_lock() {
    static std::shared_mutex lock;
    return lock;
}
// Access requires pref_lock: shared for reading, exclusive for writing.
std::optional<std::string>& pref_value() {
    static std::optional<std::string> value;
    return value;
}

// What the input callback saw when a buffer arrived, carried with the buffer to the capture thread.
constexpr std::uint32_t kChunkLive = 1;
// The flags are separate bits so they combine in one tag: live with echo cancellation but no
// adapting is 1 + 4 = 5.
constexpr std::uint32_t kChunkAdapt = 2;
constexpr std::uint32_t kChunkAecEnabled = 4;

// Runs in the input callback. Sampling here ties the flags to the moment the sound arrived, even
// if the capture thread converts it later.
std::uint32_t chunk_flags() {
    const bool live = audio::MIC_LIVE.load(std::memory_order_relaxed);
    const std::uint64_t now = audio_output::now_ms();
    const auto& windows = audio_output::activity();
    const bool adapt =
        mic_adapt_allowed(live, audio::OUTPUT_NOT_HEADPHONES.load(std::memory_order_relaxed),
                          windows.peer_tts_recently_active(now), windows.system_audio_recently_active(now));
    // The acquire load pairs with the sequentially consistent stores in aec::enable and
    // aec::disable.
    const bool aec = audio::AEC_ENABLED.load(std::memory_order_acquire);
    return (live ? kChunkLive : 0) | (adapt ? kChunkAdapt : 0) | (aec ? kChunkAecEnabled : 0);
}

// The conversion state of one microphone; runs on its "halvet-mic" thread.
struct MicConverter {
    ConvertAccumulator acc;
    rt::Sender<PcmFrame> frames;
    platform::SampleFormat format;
    std::vector<float> scratch;
    std::vector<std::int16_t> ints;
    // Set once a send fails and not reset, so later buffers are discarded at the top of on_chunk.
    bool consumer_gone = false;

    // Converts one queued buffer and sends the frames it completes. Frames finished from the same
    // buffer share its time stamp, and samples left over go out under the stamp of a later one.
    void on_chunk(const CaptureChunk& chunk, std::span<const std::uint8_t> bytes) {
        if (consumer_gone) {
            return;  // nobody listens: convert nothing, keep nothing
        }
        if (format == platform::SampleFormat::F32) {
            const std::size_t n = bytes.size() / sizeof(float);
            scratch.resize(n);
            // Copied rather than cast, because a byte span need not be aligned for float.
            std::memcpy(scratch.data(), bytes.data(), n * sizeof(float));
            acc.push_f32(scratch);
        } else {
            const std::size_t n = bytes.size() / 2;
            ints.resize(n);
            for (std::size_t i = 0; i < n; ++i) {
                ints[i] = pcm::read_i16le(bytes.data() + 2 * i);
            }
            acc.push_i16(ints);
        }
        acc.drain_resampler((chunk.tag & kChunkAdapt) != 0);
        while (auto frame = acc.next_frame()) {
            // Muted audio is still converted and its frames thrown away; otherwise it would pile
            // up in the accumulator and be sent once the microphone goes live. Using continue
            // rather than return keeps the draining going.
            if ((chunk.tag & kChunkLive) == 0) {
                continue;
            }
            // Must come before the send, which moves the frame's bytes away.
            if ((chunk.tag & kChunkAecEnabled) == 0) {
                push_to_mic_tap(frame->span(), chunk.stamp_ms);
            }
            if (!frames.send(PcmFrame{std::move(*frame), kPcmSampleRate, 1, 16, chunk.stamp_ms})) {
                consumer_gone = true;
                acc.clear();
                return;
            }
        }
    }
};

// Matches the description or the system name; the first hit in list order wins. An empty
// description is skipped, so an empty preference cannot match a device merely for lacking one.
std::optional<platform::AudioDevice> find_source(const std::vector<platform::AudioDevice>& sources,
                                                 std::string_view name) {
    for (const auto& source : sources) {
        if ((!source.description.empty() && source.description == name) || source.name == name) {
            return source;
        }
    }
    return std::nullopt;
}

}  // namespace

// Stores the choice for the next select_input_device call; a stream already open is not switched.
void set_input_device(std::optional<std::string> name) {
    std::unique_lock lock(pref_lock());
    pref_value() = std::move(name);
}

// Returns a copy, so the caller holds no reference once the lock is released.
std::optional<std::string> input_device() {
    std::shared_lock lock(pref_lock());
    return pref_value();
}

// Tries the user's choice, then the built-in microphone if the default input is reported as
// unsuitable, then the system default. A missing choice is logged and falls through. If listing
// the sources failed, all three are skipped and the result is an error.
Result<platform::AudioDevice> select_input_device(platform::AudioSystem& system) {
    auto sources = system.sources();
    if (auto preferred = input_device()) {
        if (sources) {
            if (auto device = find_source(*sources, *preferred)) {
                audio_log::info("mic input: using selected device '{}'", *preferred);
                return *device;
            }
        }
        audio_log::warn("mic input: selected device '{}' not connected — falling back to auto-pick", *preferred);
    }
    if (auto builtin = coreaudio::builtin_mic_name_if_default_input_unsafe(system); builtin && sources) {
        if (auto device = find_source(*sources, builtin->first)) {
            audio_log::warn("mic input: default input is a {} — capturing from built-in mic '{}' instead",
                            builtin->second, builtin->first);
            return *device;
        }
    }
    if (sources) {
        for (const auto& source : *sources) {
            // With no microphone left the sound server makes a sink's monitor the default: that is what the
            // meeting plays, never the user's voice.
            if (source.is_default && !source.is_monitor) {
                return source;
            }
        }
    }
    return err("no default input device");
}

// Each failure returns before a MicStream exists, and whatever was already built is released by
// its owner on the way out.
Result<std::unique_ptr<MicStream>> open_microphone(platform::AudioSystem& system, rt::Sender<PcmFrame> frames) {
    auto device = select_input_device(system);
    if (!device) {
        return std::unexpected(device.error());
    }
    const std::string name = device->description.empty() ? "<unknown>" : device->description;
    platform::StreamFormat format = device->format;
    // A rate of 0 would give a resampling step of 0 and an endless loop; 0 channels would make
    // frame_bytes 0, the divisor in the input callback.
    if (format.rate == 0 || format.channels == 0) {
        return errf("default_input_config: {} Hz {} ch", format.rate, format.channels);
    }
    audio_log::info("mic input: device='{}' format={} {} Hz {} ch -> target 24k mono int16", name,
                    platform::sample_format_name(format.format), format.rate, format.channels);
    if (format.format == platform::SampleFormat::S24 || format.format == platform::SampleFormat::S32) {
        // Many sound cards record in 24 or 32 bits; the server hands them to us as float, losing nothing we keep.
        format.format = platform::SampleFormat::F32;
    } else if (format.format != platform::SampleFormat::S16 && format.format != platform::SampleFormat::F32) {
        return errf("unsupported sample format: {}", platform::sample_format_name(format.format));
    }
    // Shared with the pump's callback, which keeps the converter alive after this function
    // returns.
    auto converter = std::make_shared<MicConverter>(MicConverter{
        ConvertAccumulator(format.rate, format.channels), std::move(frames), format.format, {}, {}, false});
    converter->scratch.reserve(kReserve);
    converter->ints.reserve(kReserve);
    // Uses the format as rewritten above: stereo float takes 8 bytes per frame, so at 48000 Hz the
    // queue asks for 768000 bytes. At low rates the 64 KiB minimum applies instead.
    const std::size_t frame_bytes = platform::sample_format_bytes(format.format) * format.channels;
    // Two seconds of device audio: the capture thread falls that far behind only when something is badly wrong.
    auto pump = CapturePump::start(
        "halvet-mic", std::max<std::size_t>(2 * format.rate * frame_bytes, 64 * 1024),
        [converter](const CaptureChunk& chunk, std::span<const std::uint8_t> bytes) {
            converter->on_chunk(chunk, bytes);
        },
        [](std::uint64_t dropped) {
            audio_log::warn("mic input: capture queue full — {} buffers dropped so far", dropped);
        });
    if (!pump) {
        return errf("spawn mic thread: {}", pump.error());
    }
    const char* format_name = format.format == platform::SampleFormat::F32 ? "f32" : "i16";
    // The pump is started first so the earliest buffer already has a queue to go to. The callback
    // holds a bare pointer to the pump, which must therefore outlive the stream.
    auto stream = system.open_capture(
        {.device = device->name, .format = format, .monitor_sink_input = std::nullopt, .stream_name = "microphone"},
        [raw = pump->get(), frame_bytes](std::span<const std::uint8_t> bytes) {
            // An incomplete trailing frame is dropped here, so every queued buffer starts on a frame.
            raw->push(chunk_flags(), bytes.first(bytes.size() - bytes.size() % frame_bytes));
        },
        [format_name](std::string_view error) {
            audio_log::warn("mic input: stream error ({}): {}", format_name, error);
        });
    if (!stream) {
        return errf("build_input_stream: {}", stream.error());
    }
    audio_log::info("mic stream playing");
    // Both parts move into the MicStream, so the caller's pointer controls how long capture lasts.
    // Moving the owning pointer leaves the pump at the address the callback holds.
    return std::make_unique<MicStream>(std::move(*pump), std::move(*stream));
}

}  // namespace audio_capture
}  // namespace halvet
