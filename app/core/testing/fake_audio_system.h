// An in-memory sound server for unit tests: the test sets the devices and streams, feeds capture streams and pulls
// playback streams by hand.
//
//   auto fake = std::make_shared<platform::FakeAudioSystem>();
//   fake->set_sources({{.index = 1, .name = "mic", .is_default = true, .format = {SampleFormat::F32, 48000, 2}}});
//   auto stream = open_microphone(*fake, tx);
//   fake->capture(0).feed(bytes);          // runs the capture callback on the test thread
//   fake->playbacks()[0].render(buffer);   // runs the render callback
//
// Thread-safe: one mutex guards the lists; callbacks run on the calling thread without it held.
#pragma once

#include "app/core/platform/audio_system.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace halvet::platform {

class FakeAudioSystem final : public AudioSystem, public std::enable_shared_from_this<FakeAudioSystem> {
public:
    struct Capture {
        CaptureSpec spec;
        CaptureFn on_samples;
        StreamErrorFn on_error;
        std::shared_ptr<std::atomic<bool>> open;
        void feed(std::span<const std::uint8_t> bytes) const {
            if (*open) {
                on_samples(bytes);
            }
        }
    };
    struct Playback {
        PlaybackSpec spec;
        RenderFn render_fn;
        StreamErrorFn on_error;
        std::shared_ptr<std::atomic<bool>> open;
        std::shared_ptr<std::atomic<int>> resumes;  // AudioStream::resume() calls
        std::shared_ptr<std::atomic<int>> drains;   // AudioStream::drain() calls
        // What the render function said: whether the buffer held sound.
        bool render(std::span<std::uint8_t> bytes) const { return *open && render_fn(bytes); }
    };

    void set_sinks(std::vector<AudioDevice> devices);
    void set_sources(std::vector<AudioDevice> devices);
    void set_sink_inputs(std::vector<ClientStream> streams);
    void set_source_outputs(std::vector<ClientStream> streams);
    void set_modules(std::vector<ServerModule> modules);
    // Every call fails with this text until cleared.
    void set_failure(std::optional<std::string> text);
    // Stream opens fail with this text until cleared.
    void set_open_failure(std::optional<std::string> text);
    // A stream that never gets ready: while set, playback opens wait (never ready) until it is cleared, then open
    // as usual.
    void set_open_blocked(bool blocked);
    // Playback opens waiting right now.
    std::size_t blocked_opens() const;
    // A hung server: while set, every query waits until it is cleared. A query from the thread that hung the server
    // would wait for itself: it fails at once instead and is counted in hung_calls_on_own_thread().
    void set_hung(bool hung);
    std::size_t hung_calls_on_own_thread() const;
    // Runs every watch callback.
    void fire_watches();

    std::vector<Capture> captures() const;  // every capture ever opened, in order
    std::vector<Playback> playbacks() const;
    std::size_t open_capture_count() const;
    std::vector<std::uint32_t> unloaded_modules() const;

    Result<std::vector<AudioDevice>> sinks() override;
    Result<std::vector<AudioDevice>> sources() override;
    Result<std::vector<ClientStream>> sink_inputs() override;
    Result<std::vector<ClientStream>> source_outputs() override;
    Result<std::vector<ServerModule>> modules() override;
    Result<Ok> unload_module(std::uint32_t index) override;
    Result<std::unique_ptr<AudioStream>> open_capture(const CaptureSpec& spec, CaptureFn on_samples,
                                                      StreamErrorFn on_error) override;
    Result<std::unique_ptr<AudioStream>> open_playback(const PlaybackSpec& spec, RenderFn render,
                                                       StreamErrorFn on_error) override;
    Result<std::unique_ptr<AudioWatch>> watch(std::function<void()> on_change) override;

private:
    template <typename T>
    Result<T> read(const T& member) const {
        std::unique_lock lock(m_mutex);
        if (m_hung && std::this_thread::get_id() == m_hung_by) {
            ++m_hung_own_calls;
            return std::unexpected(std::string("the fake server is hung"));
        }
        m_unhung.wait(lock, [this] { return !m_hung; });
        if (m_failure) {
            return std::unexpected(*m_failure);
        }
        return member;
    }

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_unhung;
    bool m_hung = false;
    bool m_open_blocked = false;
    std::size_t m_blocked_opens = 0;
    std::thread::id m_hung_by;
    mutable std::size_t m_hung_own_calls = 0;
    std::vector<AudioDevice> m_sinks;
    std::vector<AudioDevice> m_sources;
    std::vector<ClientStream> m_sink_inputs;
    std::vector<ClientStream> m_source_outputs;
    std::vector<ServerModule> m_modules;
    std::vector<std::uint32_t> m_unloaded;
    std::optional<std::string> m_failure;
    std::optional<std::string> m_open_failure;
    std::vector<Capture> m_captures;
    std::vector<Playback> m_playbacks;
    std::vector<std::shared_ptr<std::function<void()>>> m_watches;
};

// The default output a playback test opens on: "Speakers", 48 kHz stereo float.
AudioDevice default_speakers();

}  // namespace halvet::platform
