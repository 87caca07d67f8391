/*
 * Plays the sound server from lists that the test fills. Queries return copies of those lists, and
 * opening a stream stores its callbacks in a record for the test to drive by hand. The record and
 * the stream given to the caller share an atomic open flag, and for playback also two counters, so
 * the test sees a close, resume or drain without holding the stream. Failures, blocked opens and a
 * hung server are flags under the one mutex, and clearing a block or a hang wakes the waiting
 * calls.
 */
#include "app/core/testing/fake_audio_system.h"

#include <algorithm>

namespace halvet::platform {
namespace {

// Destroying the stream is what closes it: the shared flag turns false, and from then on feed()
// and render() on the record no longer reach the callbacks.
class FakeStream final : public AudioStream {
public:
    explicit FakeStream(std::shared_ptr<std::atomic<bool>> open, std::shared_ptr<std::atomic<int>> resumes = nullptr,
                        std::shared_ptr<std::atomic<int>> drains = nullptr)
        : m_open(std::move(open)), m_resumes(std::move(resumes)), m_drains(std::move(drains)) {}
    ~FakeStream() override { *m_open = false; }
    void resume() override { count(m_resumes); }
    void drain(std::chrono::milliseconds) override { count(m_drains); }

private:
    // Capture streams are made without counters, so null means that nobody counts these calls.
    static void count(const std::shared_ptr<std::atomic<int>>& calls) {
        if (calls) {
            ++*calls;
        }
    }

    std::shared_ptr<std::atomic<bool>> m_open;
    std::shared_ptr<std::atomic<int>> m_resumes;
    std::shared_ptr<std::atomic<int>> m_drains;
};

// Dropping the watch empties the shared function. Its entry stays in the server's list and is
// skipped when watches fire.
class FakeWatch final : public AudioWatch {
public:
    explicit FakeWatch(std::shared_ptr<std::function<void()>> fn) : m_fn(std::move(fn)) {}
    ~FakeWatch() override { *m_fn = nullptr; }

private:
    std::shared_ptr<std::function<void()>> m_fn;
};

}  // namespace

// Replaces the list without telling anyone, as the other list setters do. A test that wants the
// change noticed calls fire_watches() afterwards.
void FakeAudioSystem::set_sinks(std::vector<AudioDevice> devices) {
    std::lock_guard lock(m_mutex);
    m_sinks = std::move(devices);
}
void FakeAudioSystem::set_sources(std::vector<AudioDevice> devices) {
    std::lock_guard lock(m_mutex);
    m_sources = std::move(devices);
}
void FakeAudioSystem::set_sink_inputs(std::vector<ClientStream> streams) {
    std::lock_guard lock(m_mutex);
    m_sink_inputs = std::move(streams);
}
void FakeAudioSystem::set_source_outputs(std::vector<ClientStream> streams) {
    std::lock_guard lock(m_mutex);
    m_source_outputs = std::move(streams);
}
void FakeAudioSystem::set_modules(std::vector<ServerModule> modules) {
    std::lock_guard lock(m_mutex);
    m_modules = std::move(modules);
}
void FakeAudioSystem::set_failure(std::optional<std::string> text) {
    std::lock_guard lock(m_mutex);
    m_failure = std::move(text);
}
void FakeAudioSystem::set_open_failure(std::optional<std::string> text) {
    std::lock_guard lock(m_mutex);
    m_open_failure = std::move(text);
}

void FakeAudioSystem::set_open_blocked(bool blocked) {
    {
        std::lock_guard lock(m_mutex);
        m_open_blocked = blocked;
    }
    // Blocked opens and hung queries wait on the same condition variable, so all are woken and
    // each checks its own flag again. The lock is released first, so a woken thread can take it at
    // once.
    m_unhung.notify_all();
}
std::size_t FakeAudioSystem::blocked_opens() const {
    std::lock_guard lock(m_mutex);
    return m_blocked_opens;
}

void FakeAudioSystem::set_hung(bool hung) {
    {
        std::lock_guard lock(m_mutex);
        m_hung = hung;
        // Remembers who hung the server, so that read() can refuse a query from this thread, which
        // would otherwise wait for a release only it might give.
        m_hung_by = std::this_thread::get_id();
    }
    m_unhung.notify_all();
}
std::size_t FakeAudioSystem::hung_calls_on_own_thread() const {
    std::lock_guard lock(m_mutex);
    return m_hung_own_calls;
}

void FakeAudioSystem::fire_watches() {
    std::vector<std::shared_ptr<std::function<void()>>> watches;
    {
        // The list is copied so that callbacks run without the mutex. It is not recursive, and a
        // callback that queries the devices again would otherwise deadlock.
        std::lock_guard lock(m_mutex);
        watches = m_watches;
    }
    for (auto& fn : watches) {
        if (*fn) {
            (*fn)();
        }
    }
}

// The copies share their flags with the live streams, so a record fetched earlier still shows a
// later close.
std::vector<FakeAudioSystem::Capture> FakeAudioSystem::captures() const {
    std::lock_guard lock(m_mutex);
    return m_captures;
}
std::vector<FakeAudioSystem::Playback> FakeAudioSystem::playbacks() const {
    std::lock_guard lock(m_mutex);
    return m_playbacks;
}
std::size_t FakeAudioSystem::open_capture_count() const {
    std::lock_guard lock(m_mutex);
    return static_cast<std::size_t>(
        std::count_if(m_captures.begin(), m_captures.end(), [](const Capture& c) { return c.open->load(); }));
}
std::vector<std::uint32_t> FakeAudioSystem::unloaded_modules() const {
    std::lock_guard lock(m_mutex);
    return m_unloaded;
}

// This query and the four after it leave locking, hanging and failing to read(), so they must not
// take the mutex themselves.
Result<std::vector<AudioDevice>> FakeAudioSystem::sinks() {
    return read(m_sinks);
}
Result<std::vector<AudioDevice>> FakeAudioSystem::sources() {
    return read(m_sources);
}
Result<std::vector<ClientStream>> FakeAudioSystem::sink_inputs() {
    return read(m_sink_inputs);
}
Result<std::vector<ClientStream>> FakeAudioSystem::source_outputs() {
    return read(m_source_outputs);
}
Result<std::vector<ServerModule>> FakeAudioSystem::modules() {
    return read(m_modules);
}

Result<Ok> FakeAudioSystem::unload_module(std::uint32_t index) {
    std::lock_guard lock(m_mutex);
    if (m_failure) {
        return std::unexpected(*m_failure);
    }
    auto it = std::find_if(m_modules.begin(), m_modules.end(), [&](const ServerModule& m) { return m.index == index; });
    if (it == m_modules.end()) {
        return errf("unload module {}: No such entity", index);
    }
    // The module is really removed, so unloading index 7 twice succeeds once and then fails with
    // "unload module 7: No such entity". Only successes are recorded.
    m_modules.erase(it);
    m_unloaded.push_back(index);
    return Ok{};
}

Result<std::unique_ptr<AudioStream>> FakeAudioSystem::open_capture(const CaptureSpec& spec, CaptureFn on_samples,
                                                                   StreamErrorFn on_error) {
    std::lock_guard lock(m_mutex);
    // The general failure wins when both are set. A refused open returns before anything is
    // stored, so captures() lists successful opens only.
    if (m_failure || m_open_failure) {
        return std::unexpected(m_failure ? *m_failure : *m_open_failure);
    }
    auto open = std::make_shared<std::atomic<bool>>(true);
    m_captures.push_back({spec, std::move(on_samples), std::move(on_error), open});
    return std::unique_ptr<AudioStream>(std::make_unique<FakeStream>(open));
}

Result<std::unique_ptr<AudioStream>> FakeAudioSystem::open_playback(const PlaybackSpec& spec, RenderFn render,
                                                                    StreamErrorFn on_error) {
    std::unique_lock lock(m_mutex);
    if (m_open_blocked) {
        ++m_blocked_opens;
        // Waiting releases the mutex, so the test can still read blocked_opens() and clear the
        // block. Failures are checked after the wait, so one set meanwhile makes this open fail.
        m_unhung.wait(lock, [this] { return !m_open_blocked; });
        --m_blocked_opens;
    }
    if (m_failure || m_open_failure) {
        return std::unexpected(m_failure ? *m_failure : *m_open_failure);
    }
    auto open = std::make_shared<std::atomic<bool>>(true);
    auto resumes = std::make_shared<std::atomic<int>>(0);
    auto drains = std::make_shared<std::atomic<int>>(0);
    m_playbacks.push_back({spec, std::move(render), std::move(on_error), open, resumes, drains});
    return std::unique_ptr<AudioStream>(std::make_unique<FakeStream>(open, resumes, drains));
}

Result<std::unique_ptr<AudioWatch>> FakeAudioSystem::watch(std::function<void()> on_change) {
    std::lock_guard lock(m_mutex);
    // Shared between the list and the returned watch, which is how dropping the watch silences the
    // callback.
    auto fn = std::make_shared<std::function<void()>>(std::move(on_change));
    m_watches.push_back(fn);
    return std::unique_ptr<AudioWatch>(std::make_unique<FakeWatch>(fn));
}

AudioDevice default_speakers() {
    AudioDevice sink;
    sink.name = "alsa_output.speakers";
    sink.description = "Speakers";
    sink.is_default = true;
    sink.format = {SampleFormat::F32, 48000, 2};
    return sink;
}

}  // namespace halvet::platform
