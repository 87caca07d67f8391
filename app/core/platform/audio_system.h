// The sound server as the audio modules see it: devices with their properties, the streams of other programs, and
// capture and playback streams that call back on the server's own thread.
//
//   auto system = platform::make_audio_system();           // PulseAudio, or the null backend when none runs
//   auto sinks = system->sinks();                           // default output, ports, bus, form factor, mute, volume
//   auto mic = system->open_capture({.device = "alsa_input...", .format = {SampleFormat::F32, 48000, 2}},
//                                   [](std::span<const std::uint8_t> bytes) { ... }, on_error);
//   mic.reset();                                            // stops the callbacks before it returns
//
// AudioSystem is thread-safe; stream callbacks run on the backend's audio thread and must not block.
#pragma once

#include "base/result.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace halvet::platform {

enum class SampleFormat { S16, F32, U16, S24, S32, Other };

// "i16", "f32", "u16", "i24", "i32", "other".
std::string_view sample_format_name(SampleFormat format);
std::size_t sample_format_bytes(SampleFormat format);

struct StreamFormat {
    SampleFormat format = SampleFormat::S16;
    std::uint32_t rate = 0;
    std::uint32_t channels = 0;
};

// A sink (output) or a source (input).
struct AudioDevice {
    std::uint32_t index = 0;
    std::string name;         // the server's identifier
    std::string description;  // what the user sees; empty when unknown
    bool is_default = false;
    std::optional<std::uint32_t> card;          // the sound card it belongs to
    std::optional<std::string> monitor_source;  // sinks: the source that carries what the sink plays
    bool is_monitor = false;                    // sources: carries what a sink plays
    StreamFormat format;
    std::string active_port;       // port name; empty when the device has no ports
    std::string active_port_type;  // "headphones", "headset", "speaker", "hdmi", "displayport", ... or empty
    std::string bus;               // device.bus: "pci", "usb", "bluetooth", ...
    std::string form_factor;       // device.form_factor: "internal", "headphone", "headset", "speaker", ...
    std::string device_class;      // device.class: "sound", "monitor", "abstract", ...
    std::string driver;            // the module that made it, e.g. "module-null-sink.c"
    bool muted = false;
    std::optional<float> volume;  // mean of the channels, 1.0 = nominal
};

// A stream of some program: a playback stream (sink input) or a recording stream (source output).
struct ClientStream {
    std::uint32_t index = 0;
    std::uint32_t device_index = 0;  // the sink or source it is attached to
    pid_t pid = 0;                   // 0 when the program did not say
    std::string application;
};

struct ServerModule {
    std::uint32_t index = 0;
    std::string name;
    std::string argument;
};

// Whether a module's argument line names a device `name` (sink_name=, source_name=).
bool module_creates(std::string_view argument, std::string_view name);

struct CaptureSpec {
    std::string device;  // source name; empty = the default source
    StreamFormat format;
    // Record only what this playback stream plays (the device must be the monitor of its sink).
    std::optional<std::uint32_t> monitor_sink_input;
    std::string stream_name = "capture";
    // How much each delivery holds, in ms; 0: the system's capture default.
    std::uint32_t fragment_ms = 0;
};

struct PlaybackSpec {
    std::string device;  // sink name; empty = the default sink
    StreamFormat format;
    std::string stream_name = "playback";
};

// Captured interleaved samples in the stream's format.
using CaptureFn = std::function<void(std::span<const std::uint8_t>)>;
// Fills the whole buffer with interleaved samples in the stream's format; false when it had nothing to play (the
// buffer is silence), so that a stream silent for a while may stop asking until it is resumed.
using RenderFn = std::function<bool(std::span<std::uint8_t>)>;
// Errors after the stream started (device gone, server gone); called on the audio thread.
using StreamErrorFn = std::function<void(std::string_view)>;

// A running stream; destroying it stops its callbacks before the destructor returns (never from its own callback).
class AudioStream {
public:
    virtual ~AudioStream() = default;
    // A playback stream whose render function had nothing to play for a while may pause (the sound server stops
    // asking); this makes it ask again. Any thread; never blocks, and costs two atomic operations while it plays.
    virtual void resume() {}
    // A playback stream: writes nothing more and waits, at most `limit`, until the sound server has played what it
    // was given, which closing the stream would throw away. Blocks the calling thread; never on the stream's own.
    virtual void drain(std::chrono::milliseconds /*limit*/) {}
};

// Ends a watch when destroyed.
class AudioWatch {
public:
    virtual ~AudioWatch() = default;
};

class AudioSystem {
public:
    virtual ~AudioSystem() = default;

    virtual Result<std::vector<AudioDevice>> sinks() = 0;
    virtual Result<std::vector<AudioDevice>> sources() = 0;
    virtual Result<std::vector<ClientStream>> sink_inputs() = 0;
    virtual Result<std::vector<ClientStream>> source_outputs() = 0;
    virtual Result<std::vector<ServerModule>> modules() = 0;
    virtual Result<Ok> unload_module(std::uint32_t index) = 0;

    virtual Result<std::unique_ptr<AudioStream>> open_capture(const CaptureSpec& spec, CaptureFn on_samples,
                                                              StreamErrorFn on_error) = 0;
    virtual Result<std::unique_ptr<AudioStream>> open_playback(const PlaybackSpec& spec, RenderFn render,
                                                               StreamErrorFn on_error) = 0;

    // Calls on_change (on the audio thread; it must only signal) whenever playback streams, sinks or sources come,
    // go or change.
    virtual Result<std::unique_ptr<AudioWatch>> watch(std::function<void()> on_change) = 0;
};

// The backend for this machine: PulseAudio (also PipeWire through its Pulse server) or, when no server answers,
// a null backend whose every call fails with "no audio server".
std::shared_ptr<AudioSystem> make_audio_system();

// The fallback: no devices, every call fails.
std::shared_ptr<AudioSystem> null_audio_system();

}  // namespace halvet::platform
