/*
 * Runs one meeting's playback on its own thread, which finds the default sink, opens the stream
 * and then sleeps until told to stop. PlayerStart carries the thread's single report back to
 * from_tracks, and PlayerStop carries the stop request the other way. Both are shared objects, as
 * is the play state, because a thread that misses the deadline is detached and may outlive the
 * call that started it. On success the Player owns the thread and must signal stop before joining
 * it.
 */
#include "app/core/recording/player.h"

#include "app/core/recording/playback_fill.h"
#include "app/core/support/logging.h"
#include "diarization/debug_text.h"

#include <algorithm>

namespace halvet {

namespace {

constexpr std::string_view kUnknownDevice = "<unknown output device>";
constexpr std::string_view kTimedOut = "timed out waiting on channel";
constexpr std::string_view kClosed = "channel is empty and sending half is closed";
// Several times what the server holds of the stream (its 40 ms target), so only a hung server is cut short.
constexpr std::chrono::milliseconds kEndDrainLimit{250};

// Closes the handshake however the thread body ends.
class StartSender {
public:
    explicit StartSender(std::shared_ptr<PlayerStart> start) : m_start(std::move(start)) {}
    StartSender(StartSender&&) noexcept = default;
    StartSender& operator=(StartSender&&) = delete;
    ~StartSender() {
        // A moved-from sender holds null, so moving the thread body around does not close the
        // handshake early.
        if (m_start) {
            m_start->close();
        }
    }
    PlayerStart& operator*() const { return *m_start; }

private:
    std::shared_ptr<PlayerStart> m_start;
};

}  // namespace

namespace playback {

// At 48000 Hz the 250 ms limit gives 12000 frames.
std::uint64_t drain_window_frames(std::uint32_t rate) {
    return static_cast<std::uint64_t>(rate) * kEndDrainLimit.count() / 1000;
}

}  // namespace playback

void PlayerStart::set_device_name(std::string name) {
    std::lock_guard lock(m_mutex);
    m_device_name = std::move(name);
}

std::optional<std::string> PlayerStart::device_name() const {
    std::lock_guard lock(m_mutex);
    return m_device_name;
}

void PlayerStart::send(Result<OutputDeviceInfo> report) {
    {
        std::lock_guard lock(m_mutex);
        // A message after the first one or after close() is dropped.
        if (m_report || m_closed) {
            return;
        }
        m_report = std::move(report);
    }
    m_changed.notify_all();
}

// Leaves a report already sent in place, so a waiter still receives it after the thread has ended.
void PlayerStart::close() {
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    m_changed.notify_all();
}

PlayerStart::Waited PlayerStart::wait_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    // The predicate guards against spurious wakeups and returns at once if the report or the close
    // came before the wait.
    m_changed.wait_for(lock, limit, [this] { return m_report.has_value() || m_closed; });
    // The report is checked before the closed flag, since a thread that fails sends its error and
    // then closes straight away. The message is moved out, so it can be collected only once.
    if (m_report) {
        return {std::move(m_report), {}};
    }
    return {std::nullopt, std::string(m_closed ? kClosed : kTimedOut)};
}

// The flag stays set, so a stop sent before the thread reaches wait() is not lost.
void PlayerStop::stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stopped = true;
    }
    m_changed.notify_all();
}

void PlayerStop::wait() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_stopped; });
}

namespace playback {

// Each failure before the stream runs is sent through `start` and ends the thread; after the ready
// message the function blocks in stop.wait() while the server's callback does the playing.
void run_playback_thread(const Player::SystemSource& system_source, std::shared_ptr<SessionAudio> audio,
                         std::shared_ptr<SharedPlayState> state, PlayerStart& start, PlayerStop& stop) {
    auto system = system_source();
    // A null system becomes an error here, so the check below covers both a missing server and a
    // failed lookup.
    auto sinks = system ? system->sinks() : err("no audio server");
    if (!sinks) {
        start.send(errf("default_output_config: {}", sinks.error()));
        return;
    }
    const auto sink = std::find_if(sinks->begin(), sinks->end(), [](const auto& s) { return s.is_default; });
    if (sink == sinks->end()) {
        start.send(err("no default output device"));
        return;
    }
    OutputDeviceInfo device{sink->description.empty() ? std::string(kUnknownDevice) : sink->description, sink->format};
    // Published before the stream is opened, so that from_tracks can name the device even if the
    // open hangs or fails.
    start.set_device_name(device.name);

    // Read now because `audio` is moved into the fill callback just below.
    const auto total = static_cast<double>(audio->total_samples());
    auto silence = std::make_shared<TrailingSilence>();
    auto render =
        build_output_stream(device.format, make_fill_callback(std::move(audio), state, device.format.rate), silence);
    if (!render) {
        start.send(errf("build output stream: {}", render.error()));
        return;
    }
    auto stream = system->open_playback(
        {.device = sink->name, .format = device.format, .stream_name = "halvet-playback"}, std::move(*render),
        [](std::string_view error) { log::warn("playback", "playback: {}", error); });
    if (!stream) {
        start.send(errf("start output stream: {}", stream.error()));
        return;
    }
    // Sent only once the stream is open, so a ready report means that playback can start.
    start.send(std::move(device));
    stop.wait();
    // The end of the meeting is still in the server when the view closes on it (the tour does at once): closing the
    // stream would cut it. An end that went out long ago left only silence there, and waiting on it holds the UI.
    const bool ended = state->with([total](const PlayState& s) { return !s.playing && s.position >= total; });
    // At 48000 Hz, 3000 quiet frames since the last sound lead to a drain, while 20000 do not. If
    // no sound was ever written the count is the maximum, and closing does not wait.
    if (ended && silence->frames() < drain_window_frames(device.format.rate)) {
        (*stream)->drain(kEndDrainLimit);
    }
    // Closes the stream on this thread before the function returns, so joining the thread also
    // means the stream has been released.
    stream->reset();
}

}  // namespace playback

Player::Player(std::shared_ptr<PlayerStop> stop, std::shared_ptr<SharedPlayState> state,
               std::shared_ptr<SessionAudio> audio, NamedThread thread, float tts_gain, OutputDeviceInfo device)
    : m_stop(std::move(stop)),
      m_state(std::move(state)),
      m_audio(std::move(audio)),
      m_thread(std::move(thread)),
      m_tts_gain(tts_gain),
      m_device(std::move(device)) {}

Player::~Player() {
    // Must come before the join, because the thread sleeps in stop.wait() and would otherwise
    // never finish. The join can last as long as a final drain.
    m_stop->stop();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

Result<std::unique_ptr<Player>> Player::from_tracks(std::shared_ptr<SessionAudio> audio, SystemSource system,
                                                    float tts_gain, Options options) {
    auto state = std::make_shared<SharedPlayState>(PlayState{.tts_gain = tts_gain});
    auto stop = std::make_shared<PlayerStop>();
    auto start = std::make_shared<PlayerStart>();
    // The sender lives in the thread body, so the handshake closes when that body is destroyed,
    // whether or not it ever reported. The other captures are shared pointers, which keep their
    // objects alive if the thread is detached.
    auto thread = NamedThread::spawn(
        "halvet-playback", [system = std::move(system), audio, state, stop, sender = StartSender(start)]() mutable {
            playback::run_playback_thread(system, std::move(audio), std::move(state), *sender, *stop);
        });
    if (!thread) {
        return errf("spawn playback thread: {}", thread.error());
    }
    auto waited = options.wait ? options.wait(*start, options.ready_timeout) : start->wait_for(options.ready_timeout);
    // Two checks: the first asks whether a message came at all, the second whether it holds a
    // device or an error.
    if (waited.report && *waited.report) {
        OutputDeviceInfo device = std::move(**waited.report);
        log::info("playback", "playback output ready: device={} rate={} format={}", debug_quoted(device.name),
                  device.format.rate, platform::sample_format_name(device.format.format));
        return std::unique_ptr<Player>(
            new Player(std::move(stop), std::move(state), std::move(audio), std::move(*thread), tts_gain, device));
    }
    // The thread may still be waiting on the sound server: it is told to stop and left to end by itself.
    stop->stop();
    // Stop is already set, so if the open succeeds later, the thread passes stop.wait() at once
    // and closes the stream.
    thread->detach();
    const std::optional<std::string> name = start->device_name();
    // The device name is added only when the lookup got that far: a failed open ends in on
    // "Speakers", while a missing default device is reported as it stands.
    if (waited.report) {
        const std::string& error = waited.report->error();
        return name ? errf("{} on {}", error, debug_quoted(*name)) : err(error);
    }
    // No message came; receive_error tells a passed deadline from a thread that ended without
    // reporting.
    return errf("output stream startup timed out on {}: {}", debug_quoted(name.value_or(std::string(kUnknownDevice))),
                waited.receive_error);
}

}  // namespace halvet
