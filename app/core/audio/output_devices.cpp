/*
 * Plays mono lanes through platform playback streams, either many lanes summed into one shared
 * default-device stream or one lane on a stream of its own. Audio pushed into a sink waits in its
 * lane until a render callback drains it, mixes it where lanes are shared, and writes it to each
 * device channel. The first default sink opened builds the shared state and the last one destroyed
 * tears it down, both under g_shared_mutex. That mutex is taken before the lane list's mutex,
 * while the render callback takes the list's alone. Each stream is held by a thread that sleeps
 * until its stop signal, then detaches the waker before dropping the stream.
 */
#include "app/core/audio/output_devices.h"

#include "app/core/audio/audio_dump.h"
#include "app/core/audio/audio_log.h"
#include "app/core/audio/coreaudio.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

namespace halvet {

// Capacity-one stop message between a sink and its stream thread.
struct OutputStopSignal {
    // The flag latches: a stop sent before the thread reaches wait() is still seen, and repeated
    // stops count as one.
    std::mutex mutex;
    std::condition_variable cv;
    bool stopped = false;

    void stop() {
        {
            // Setting the flag under the mutex keeps it from slipping in between the waiter's
            // check and its sleep, which would lose the notification.
            std::lock_guard lock(mutex);
            stopped = true;
        }
        cv.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex);
        // The predicate absorbs spurious wakeups and returns at once when the flag is already set.
        cv.wait(lock, [&] { return stopped; });
    }
};

namespace {

// The list is shared by the sinks, which add and remove lanes, and the render callback, which
// walks it; both hold the mutex.
struct LaneList {
    std::mutex mutex;
    std::vector<std::shared_ptr<SinkInner>> lanes;
};

// The stream a thread holds, for the lanes that wake it when it paused for silence; empty before it opens and after
// it closes.
class StreamWaker {
public:
    // Waits for a wake() in progress, so once set(nullptr) returns no lane can still be inside
    // resume() and the stream may be destroyed.
    void set(platform::AudioStream* stream) {
        std::lock_guard lock(m_mutex);
        m_stream = stream;
    }
    void wake() {
        // Held across resume(), not just the null check, so the stream cannot be dropped in the
        // middle of the call.
        std::lock_guard lock(m_mutex);
        if (m_stream != nullptr) {
            m_stream->resume();
        }
    }

private:
    std::mutex m_mutex;
    platform::AudioStream* m_stream = nullptr;
};

// The lane's environment shares ownership of the waker, so a lane that outlives its stream still
// has a valid object to call and finds a null stream there.
LaneEnvironment waking(std::shared_ptr<StreamWaker> waker) {
    LaneEnvironment env = LaneEnvironment::process();
    env.wake_output = [waker = std::move(waker)] { waker->wake(); };
    return env;
}

// The device formats we hand to the server; it converts anything else for us.
platform::StreamFormat stream_format_for(const platform::AudioDevice& device) {
    platform::StreamFormat format = device.format;
    // S16 and F32 pass through; U16, like the rest, is requested as F32. Rate and channel count
    // stay the device's own.
    if (format.format != platform::SampleFormat::S16 && format.format != platform::SampleFormat::F32) {
        format.format = platform::SampleFormat::F32;
    }
    return format;
}

// Render state of the shared default stream: owned by its callback.
struct SharedRender {
    std::shared_ptr<LaneList> lanes;
    platform::StreamFormat format;
    std::vector<float> mix;
    std::vector<float> lane_samples;

    // Sums one drained block per lane into a mono mix and returns whether at least one lane
    // reported itself busy.
    bool operator()(std::span<std::uint8_t> out) {
        const std::size_t frames = audio_output::device_frames(out.size(), format.channels, format.format);
        // The mix restarts from zero on each callback because lanes are added to it; with no lanes
        // the block is silence.
        mix.assign(frames, 0.0f);
        lane_samples.resize(frames);
        bool busy = false;
        {
            // Held for the whole pass, so a sink that has erased its lane knows this callback is
            // no longer draining it.
            std::lock_guard lock(lanes->mutex);
            for (const auto& lane : lanes->lanes) {
                // The drain stands left of the || on purpose: the other way round, one busy lane
                // would short-circuit the rest and their audio would not be consumed.
                busy = lane->drain_mono(lane_samples) || busy;
                for (std::size_t i = 0; i < frames; ++i) {
                    // The sum may leave [-1, 1]; two lanes at 0.7 and 0.6 give 1.3, which
                    // write_mono_to_device later clamps to 1.0.
                    mix[i] += lane_samples[i];
                }
            }
        }
        audio_dump::dump_f32("default-out-mix", mix, format.rate);
        audio_output::write_mono_to_device(mix, format.channels, format.format, out);
        return busy;
    }
};

// Render state of a virtual-microphone stream.
struct LaneRender {
    std::shared_ptr<SinkInner> lane;
    platform::StreamFormat format;
    std::vector<float> mono;

    bool operator()(std::span<std::uint8_t> out) {
        const std::size_t frames = audio_output::device_frames(out.size(), format.channels, format.format);
        mono.resize(frames);
        const bool busy = lane->drain_mono(mono);
        audio_dump::dump_f32("blackhole-out-mix", mono, format.rate);
        audio_output::write_mono_to_device(mono, format.channels, format.format, out);
        return busy;
    }
};

// Builds and starts the stream, then starts the thread that holds it until the stop message. A stream that cannot
// be built is logged; the lanes stay usable and nothing plays.
Result<NamedThread> start_stream_thread(platform::AudioSystem& system, const platform::AudioDevice& device,
                                        platform::StreamFormat format, platform::RenderFn render,
                                        std::shared_ptr<OutputStopSignal> stop, std::shared_ptr<StreamWaker> waker,
                                        const std::string& label) {
    std::string thread_name = fmt::format("halvet-audio-out[{}]", label);
    auto stream = system.open_playback(
        {.device = device.name, .format = format, .stream_name = thread_name}, std::move(render),
        [label](std::string_view error) { audio_log::warn("audio_output[{}]: stream error: {}", label, error); });
    std::shared_ptr<platform::AudioStream> held;
    if (stream) {
        held = std::move(*stream);
        // Published before the thread starts, so a lane can resume the stream without waiting for
        // the thread to be scheduled.
        waker->set(held.get());
    } else {
        audio_log::log(LogLevel::Error, "audio_output[{}]: build stream failed: {}", label, stream.error());
    }
    return NamedThread::spawn(std::move(thread_name), [held = std::move(held), stop, waker, label]() mutable {
        // Without a stream the thread ends at once, and the later stop simply finds nobody
        // waiting.
        if (!held) {
            return;
        }
        audio_log::info("audio_output[{}]: stream playing", label);
        stop->wait();
        // The order matters: the waker lets go of the raw pointer first, then the stream it
        // pointed to is released.
        waker->set(nullptr);
        held.reset();
        audio_log::info("audio_output[{}]: stream stopped", label);
    });
}

struct SharedDefaultOutput {
    std::shared_ptr<OutputStopSignal> stop;
    std::shared_ptr<LaneList> lanes;
    std::shared_ptr<StreamWaker> waker;
    std::uint32_t rate = 0;
    NamedThread thread;
};

// Guards g_shared, and is held through the whole of DefaultDeviceSink::open so that two first
// lanes cannot each build a stream.
std::mutex g_shared_mutex;
std::optional<SharedDefaultOutput> g_shared;

}  // namespace

namespace audio_output {

Result<platform::AudioDevice> find_output_device(platform::AudioSystem& system, std::string_view name) {
    auto sinks = system.sinks();
    if (!sinks) {
        return errf("enumerate output devices: {}", sinks.error());
    }
    const std::string wanted = coreaudio::ascii_lower(name);
    for (const auto& sink : *sinks) {
        // Sinks without a description are passed over, and both sides are lowercased, so
        // "blackhole" finds "BlackHole 2ch".
        if (!sink.description.empty() && coreaudio::ascii_lower(sink.description).find(wanted) != std::string::npos) {
            return sink;
        }
    }
    return errf("no output device matching '{}' (install BlackHole 2ch)", name);
}

// Both divisions round down, so a partial frame is not counted: 960 bytes at 4 bytes per sample
// and 2 channels give 960 / 4 / 2 = 120. A zero channel count or width yields 0 instead of
// dividing by zero.
std::size_t device_frames(std::size_t bytes, std::uint32_t channels, platform::SampleFormat format) {
    const std::size_t width = platform::sample_format_bytes(format);
    if (channels == 0 || width == 0) {
        return 0;
    }
    return bytes / width / channels;
}

void write_mono_to_device(std::span<const float> mono, std::uint32_t channels, platform::SampleFormat format,
                          std::span<std::uint8_t> out) {
    const std::size_t width = platform::sample_format_bytes(format);
    if (width == 0) {
        std::fill(out.begin(), out.end(), std::uint8_t{0});
        return;
    }
    const std::size_t samples = out.size() / width;
    // Bounded by both sides: a short mono block leaves a tail for the silence loop, and a long one
    // is cut to the buffer.
    const std::size_t frames = std::min(device_frames(out.size(), channels, format), mono.size());
    auto put = [&](std::size_t at, float x) {
        std::uint8_t* p = out.data() + at * width;
        if (format == platform::SampleFormat::F32) {
            std::memcpy(p, &x, sizeof(float));
            return;
        }
        const float scaled = x * 32767.0f;
        // Truncates toward zero: 0.5 scales to 16383.5 and becomes 16383, or 0x3fff, stored as ff
        // 3f. For U16 the flipped sign bit makes it 0xbfff, which is 49151.
        auto value = static_cast<std::int32_t>(scaled);
        value = std::clamp(value, -32768, 32767);
        auto bits = static_cast<std::uint16_t>(static_cast<std::int16_t>(value));
        if (format == platform::SampleFormat::U16) {
            bits = static_cast<std::uint16_t>(bits ^ 0x8000u);
        }
        p[0] = static_cast<std::uint8_t>(bits & 0xff);
        p[1] = static_cast<std::uint8_t>(bits >> 8);
    };
    std::size_t at = 0;
    for (std::size_t f = 0; f < frames; ++f) {
        float x = std::clamp(mono[f], -1.0f, 1.0f);
        // NaN passes through the clamp because its comparisons are false; here it becomes silence
        // before the integer conversion, which is undefined for NaN.
        if (x != x) {
            x = 0.0f;
        }
        for (std::uint32_t c = 0; c < channels; ++c) {
            put(at++, x);
        }
    }
    // Continues where the frames stopped, counted in samples: 7 samples at 2 channels make 3
    // frames, so sample 6 is filled here.
    for (; at < samples; ++at) {
        if (format == platform::SampleFormat::U16) {
            put(at, 0.0f);  // 32768
        } else {
            std::memset(out.data() + at * width, 0, width);
        }
    }
}

// Also true when the stream could not be built, since open() stores the shared state once the
// thread has been spawned.
bool shared_default_output_running() {
    std::lock_guard lock(g_shared_mutex);
    return g_shared.has_value();
}

}  // namespace audio_output

Result<std::unique_ptr<DefaultDeviceSink>> DefaultDeviceSink::open(platform::AudioSystem& system, bool is_self,
                                                                   bool hold_for_presenter) {
    std::lock_guard lock(g_shared_mutex);
    // Later lanes join the running stream and do not look up the default device again; a changed
    // default is picked up only after the last lane has gone.
    if (!g_shared) {
        auto sinks = system.sinks();
        std::optional<platform::AudioDevice> device;
        if (sinks) {
            for (const auto& sink : *sinks) {
                if (sink.is_default) {
                    device = sink;
                }
            }
        }
        if (!device) {
            return err("no default output device");
        }
        const std::string name = device->description.empty() ? "<unknown>" : device->description;
        if (device->format.rate == 0 || device->format.channels == 0) {
            return errf("default_output_config: {} Hz {} ch", device->format.rate, device->format.channels);
        }
        const platform::StreamFormat format = stream_format_for(*device);
        audio_log::info("audio_output[shared-default]: device='{}' format={} {} Hz {} ch (mixing lanes)", name,
                        platform::sample_format_name(format.format), format.rate, format.channels);
        auto lanes = std::make_shared<LaneList>();
        auto stop = std::make_shared<OutputStopSignal>();
        auto waker = std::make_shared<StreamWaker>();
        // The callback captures a pointer to this state, so copying the callback keeps the same
        // buffers and their reserved capacity; blocks of up to 4096 frames then need no growth.
        auto render = std::make_shared<SharedRender>(SharedRender{lanes, format, {}, {}});
        render->mix.reserve(4096);
        render->lane_samples.reserve(4096);
        auto thread = start_stream_thread(
            system, *device, format, [render](std::span<std::uint8_t> out) { return (*render)(out); }, stop, waker,
            "shared-default");
        if (!thread) {
            return errf("spawn shared audio-output thread: {}", thread.error());
        }
        // Stored only after the thread has spawned, so each earlier error return leaves g_shared
        // empty and the next open() starts afresh.
        g_shared = SharedDefaultOutput{stop, lanes, waker, format.rate, std::move(*thread)};
    }
    // Created at the shared stream's rate, because the mix adds lanes sample by sample without
    // converting between rates.
    auto lane = SinkInner::create(g_shared->rate, is_self, true, hold_for_presenter, waking(g_shared->waker));
    {
        std::lock_guard lanes(g_shared->lanes->mutex);
        g_shared->lanes->lanes.push_back(lane);
    }
    return std::make_unique<DefaultDeviceSink>(std::move(lane));
}

DefaultDeviceSink::~DefaultDeviceSink() {
    // Declared outside the locked block so the shared state, with its thread, is destroyed after
    // g_shared_mutex is released.
    std::optional<SharedDefaultOutput> ended;
    {
        std::lock_guard lock(g_shared_mutex);
        if (!g_shared) {
            return;
        }
        bool empty = false;
        {
            std::lock_guard lanes(g_shared->lanes->mutex);
            std::erase(g_shared->lanes->lanes, m_lane);
            empty = g_shared->lanes->lanes.empty();
        }
        if (empty) {
            // The stop has to precede the join, or the thread would sleep in wait() while this
            // destructor waits for it.
            g_shared->stop->stop();
            ended = std::move(g_shared);
            // Moving from an optional leaves it engaged, so the reset is what lets the next open()
            // see that no stream exists.
            g_shared.reset();
        }
    }
    // The thread drops its stream and ends; joined outside the lock.
}

Result<Ok> DefaultDeviceSink::push(SharedBytes pcm) {
    m_lane->push_pcm16(pcm.span());
    return Ok{};
}

float DefaultDeviceSink::playback_speed() {
    return m_lane->observe_speed();
}

void DefaultDeviceSink::flush_queued() {
    m_lane->flush_tts();
}

VirtualMicSink::VirtualMicSink(std::shared_ptr<SinkInner> lane, std::shared_ptr<OutputStopSignal> stop,
                               NamedThread thread, std::string device_name)
    : m_lane(std::move(lane)),
      m_stop(std::move(stop)),
      m_thread(std::move(thread)),
      m_device_name(std::move(device_name)) {}

Result<std::unique_ptr<VirtualMicSink>> VirtualMicSink::open(platform::AudioSystem& system, const std::string& name,
                                                             bool is_self) {
    auto device = audio_output::find_output_device(system, name);
    if (!device) {
        return std::unexpected(device.error());
    }
    const std::string label = "virtual-mic";
    const std::string device_name = device->description.empty() ? name : device->description;
    if (device->format.rate == 0 || device->format.channels == 0) {
        return errf("default_output_config: {} Hz {} ch", device->format.rate, device->format.channels);
    }
    const platform::StreamFormat format = stream_format_for(*device);
    audio_log::info("audio_output[{}]: device='{}' format={} {} Hz {} ch (source 24k mono int16)", label,
                    device->description.empty() ? "<unknown>" : device->description,
                    platform::sample_format_name(format.format), format.rate, format.channels);
    auto waker = std::make_shared<StreamWaker>();
    // The lane runs at the device rate, and the render state shares its ownership, so it stays
    // alive as long as the callback does.
    auto lane = SinkInner::create(format.rate, is_self, false, false, waking(waker));
    auto stop = std::make_shared<OutputStopSignal>();
    auto render = std::make_shared<LaneRender>(LaneRender{lane, format, {}});
    render->mono.reserve(4096);
    auto thread = start_stream_thread(
        system, *device, format, [render](std::span<std::uint8_t> out) { return (*render)(out); }, stop, waker, label);
    if (!thread) {
        return errf("spawn audio-output thread: {}", thread.error());
    }
    return std::make_unique<VirtualMicSink>(std::move(lane), std::move(stop), std::move(*thread), device_name);
}

// Closing the lane first makes push() refuse new audio before the stream is told to end. Members
// are then destroyed in reverse order, so m_thread goes before m_stop and m_lane.
VirtualMicSink::~VirtualMicSink() {
    if (!m_lane->closed()) {
        m_lane->close();
        m_stop->stop();
    }
}

// Unlike the default sink, this one reports an error once its lane is closed.
Result<Ok> VirtualMicSink::push(SharedBytes pcm) {
    if (m_lane->closed()) {
        return err("sink closed");
    }
    m_lane->push_pcm16(pcm.span());
    return Ok{};
}

float VirtualMicSink::playback_speed() {
    return m_lane->observe_speed();
}

void VirtualMicSink::flush_queued() {
    m_lane->flush_tts();
}

Result<Ok> VirtualMicSink::push_mic(SharedBytes pcm) {
    return m_lane->push_mic(pcm.span());
}

}  // namespace halvet
