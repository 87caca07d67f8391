/*
 * Describes sample formats by name and width, matches module argument lines against device names,
 * and picks the audio backend. make_audio_system tries PulseAudio and otherwise hands out a null
 * backend, so callers always hold an object and learn of a missing server from the error of each
 * call. Nothing here keeps state between calls.
 */
#include "app/core/platform/audio_system.h"

#include "app/core/platform/linux/pulse_audio_system.h"

#include <algorithm>

namespace halvet::platform {

std::string_view sample_format_name(SampleFormat format) {
    switch (format) {
        case SampleFormat::S16:
            return "i16";
        case SampleFormat::F32:
            return "f32";
        case SampleFormat::U16:
            return "u16";
        case SampleFormat::S24:
            return "i24";
        case SampleFormat::S32:
            return "i32";
        case SampleFormat::Other:
            break;
    }
    return "other";
}

std::size_t sample_format_bytes(SampleFormat format) {
    switch (format) {
        case SampleFormat::S16:
        case SampleFormat::U16:
            return 2;
        // Packed samples, without a padding byte: a stereo frame takes 6 bytes.
        case SampleFormat::S24:
            return 3;
        case SampleFormat::F32:
        case SampleFormat::S32:
            return 4;
        case SampleFormat::Other:
            break;
    }
    // A zero width means unknown, so check it before dividing a buffer size by it.
    return 0;
}

// Compares whole space-separated tokens: "sink_name=mic" matches the name "mic", while
// "sink_name=mic2" does not.
bool module_creates(std::string_view argument, std::string_view name) {
    std::size_t at = 0;
    while (at < argument.size()) {
        // For the last token find() gives npos; without the clamp, end + 1 would wrap to 0 and the
        // loop would start over.
        const std::size_t end = std::min(argument.find(' ', at), argument.size());
        const std::string_view token = argument.substr(at, end - at);
        for (std::string_view key : {"sink_name=", "source_name="}) {
            if (token.starts_with(key) && token.substr(key.size()) == name) {
                return true;
            }
        }
        at = end + 1;
    }
    return false;
}

namespace {

class NullAudioSystem final : public AudioSystem {
public:
    Result<std::vector<AudioDevice>> sinks() override { return fail(); }
    Result<std::vector<AudioDevice>> sources() override { return fail(); }
    Result<std::vector<ClientStream>> sink_inputs() override { return fail(); }
    Result<std::vector<ClientStream>> source_outputs() override { return fail(); }
    Result<std::vector<ServerModule>> modules() override { return fail(); }
    Result<Ok> unload_module(std::uint32_t) override { return fail(); }
    Result<std::unique_ptr<AudioStream>> open_capture(const CaptureSpec&, CaptureFn, StreamErrorFn) override {
        return fail();
    }
    Result<std::unique_ptr<AudioStream>> open_playback(const PlaybackSpec&, RenderFn, StreamErrorFn) override {
        return fail();
    }
    Result<std::unique_ptr<AudioWatch>> watch(std::function<void()>) override { return fail(); }

private:
    // std::unexpected converts to a Result of whatever value type, so one helper serves all the
    // overrides.
    static std::unexpected<std::string> fail() { return std::unexpected(std::string("no audio server")); }
};

}  // namespace

std::shared_ptr<AudioSystem> null_audio_system() {
    return std::make_shared<NullAudioSystem>();
}

std::shared_ptr<AudioSystem> make_audio_system() {
    // The reason for a failed connection is dropped here; callers see only the null backend's own
    // message.
    if (auto pulse = linux_audio::connect_pulse("Halvet")) {
        return *pulse;
    }
    return null_audio_system();
}

}  // namespace halvet::platform
