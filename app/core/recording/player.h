// The playback of one saved meeting on the default output device. The thread "halvet-playback" looks the device
// up, opens the stream and reports ready; the sound server's callback thread fills it from the shared PlayState.
//
//   auto player = Player::from_tracks(audio, system_source, /*gain=*/0.8f);
//   if (!player) report(player.error());   // "start output stream: Connection refused on \"Speakers\""
//   (*player)->state().with([](PlayState& s) { s.playing = true; });
//   player->reset();                        // stops the stream and joins the thread
//
// Thread rule: a Player is owned by the UI thread. from_tracks waits for the ready message at most 3 s: the
// device lookup and the open run on the playback thread, since the sound server may answer them without a deadline.
// On an error or the deadline the thread is left to end by itself once its open returns.
#pragma once

#include "app/core/platform/audio_system.h"
#include "app/core/recording/play_state.h"
#include "app/core/recording/session_audio.h"
#include "base/result.h"
#include "base/thread.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace halvet {

// The default output device the stream runs on.
struct OutputDeviceInfo {
    std::string name;  // what the user sees
    platform::StreamFormat format;
};

// The ready handshake of one playback thread (capacity one), with the device name once the lookup found it.
class PlayerStart {
public:
    struct Waited {
        // The thread's message: the device, or its error text.
        std::optional<Result<OutputDeviceInfo>> report;
        // Otherwise why nothing came: "timed out waiting on channel" or "channel is empty and sending half is
        // closed".
        std::string receive_error;
    };

    void set_device_name(std::string name);
    std::optional<std::string> device_name() const;
    // First message wins.
    void send(Result<OutputDeviceInfo> report);
    // The sending side is gone.
    void close();
    Waited wait_for(std::chrono::milliseconds limit);

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<Result<OutputDeviceInfo>> m_report;
    std::optional<std::string> m_device_name;
    bool m_closed = false;
};

// Capacity-one stop message; a dropped sender stops as well.
class PlayerStop {
public:
    void stop();
    void wait();

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stopped = false;
};

class Player {
public:
    // Called on the playback thread: the sound server to play on.
    using SystemSource = std::function<std::shared_ptr<platform::AudioSystem>()>;
    // How the UI thread waits for the ready message; tests replace the clock behind the deadline.
    using ReadyWait = std::function<PlayerStart::Waited(PlayerStart& start, std::chrono::milliseconds limit)>;

    struct Options {
        std::chrono::milliseconds ready_timeout{3000};
        ReadyWait wait;  // empty: a real wait
    };

    // Errors: "no default output device", "default_output_config: {}", "{} on {}" (the thread's error, the quoted
    // device name), "output stream startup timed out on {}: {}", "spawn playback thread: {}".
    static Result<std::unique_ptr<Player>> from_tracks(std::shared_ptr<SessionAudio> audio, SystemSource system,
                                                       float tts_gain, Options options);
    static Result<std::unique_ptr<Player>> from_tracks(std::shared_ptr<SessionAudio> audio, SystemSource system,
                                                       float tts_gain) {
        return from_tracks(std::move(audio), std::move(system), tts_gain, Options{});
    }

    // Sends stop (never waiting) and joins the thread, which releases the stream; a player that played to its end
    // less than drain_window_frames ago first lets the server play out what it still holds (about 40 ms).
    ~Player();
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    SharedPlayState& state() { return *m_state; }
    const std::shared_ptr<SessionAudio>& audio() const { return m_audio; }
    float tts_gain() const { return m_tts_gain; }
    const OutputDeviceInfo& device() const { return m_device; }

private:
    Player(std::shared_ptr<PlayerStop> stop, std::shared_ptr<SharedPlayState> state,
           std::shared_ptr<SessionAudio> audio, NamedThread thread, float tts_gain, OutputDeviceInfo device);

    std::shared_ptr<PlayerStop> m_stop;
    std::shared_ptr<SharedPlayState> m_state;
    std::shared_ptr<SessionAudio> m_audio;
    NamedThread m_thread;
    float m_tts_gain;
    OutputDeviceInfo m_device;
};

namespace playback {

// The frames of silence after the last sound within which closing still waits for the server to play it out: what
// the wait is capped at, so past it the server holds only silence.
std::uint64_t drain_window_frames(std::uint32_t rate);

// The body of the playback thread: device lookup, stream, ready message, then the stream runs until stop.
void run_playback_thread(const Player::SystemSource& system, std::shared_ptr<SessionAudio> audio,
                         std::shared_ptr<SharedPlayState> state, PlayerStart& start, PlayerStop& stop);

}  // namespace playback

}  // namespace halvet
