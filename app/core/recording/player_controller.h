// The main window's player area: builds the full-record player from the AudioCache once the meeting's audio is
// there, owns it, and answers for its play state.
//
//   PlayerController player(window, playback, PlayerServices::standard());   // hooks into playback's decode
//   player.set_request([&] { return PlayRequest{.position_sec = 12.0f, .playing = true}; });
//   player.build_player_from_cache(id);   // opens the output stream on the runtime, installs the player on the UI
//   if (auto now = player.mirror_play_state()) cursor = now->position_sec;   // UI tick
//
// Thread rule: UI thread only. The sound server may take up to 3 s to open the stream, so the build runs on the
// runtime's blocking pool and the built player comes back through entity::post.
#pragma once

#include "app/core/entity/entity.h"
#include "app/core/recording/playback_controller.h"
#include "app/core/recording/player.h"
#include "base/rt/runtime.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace halvet {

// What a new player starts from; read as the built player is installed, so choices made while it loads count.
struct PlayRequest {
    float tts_gain = 1.0f;  // the meeting's translated-speech gain; read when the build starts
    float position_sec = 0.0f;
    bool playing = false;
    std::uint8_t mix_mode = kMixBoth;
    float speed = 1.0f;
};

// The player's position and whether it plays, as the UI tick copies them.
struct PlayMirror {
    float position_sec = 0.0f;
    bool playing = false;
};

struct PlayerServices {
    Player::SystemSource audio_system;
    Player::Options options;
    // Writes one line to standard error.
    std::function<void(std::string_view line)> report;
    rt::Runtime* runtime = nullptr;  // where the stream is opened; nullptr: the shared runtime

    // The process's sound server (connected on first use, on the playback thread), standard error.
    static PlayerServices standard();
};

class PlayerController {
public:
    PlayerController(entity::Entity& window, PlaybackController& playback, PlayerServices services);
    ~PlayerController();
    PlayerController(const PlayerController&) = delete;
    PlayerController& operator=(const PlayerController&) = delete;

    // The full-record area's side: what a new player starts from, and the news that one is installed (the audio's
    // length in whole seconds). Until set, a player starts paused at 0 and nobody hears of it.
    void set_request(std::function<PlayRequest()> request) { m_request = std::move(request); }
    void set_installed(std::function<void(std::uint32_t total_secs)> installed) { m_installed = std::move(installed); }

    // Nothing happens when the meeting's audio is not cached. The stream opens off the UI thread; the player is
    // installed when it is ready unless the player was dropped meanwhile. Failures: one "[halvet-playback] build
    // player for {}: {}" line, fr_loading cleared, the previous player kept.
    void build_player_from_cache(const std::string& id);
    // Play or pause; play at the end starts from 0. The new playing state; none without a player.
    std::optional<bool> toggle_playback();
    // The UI tick's copy of the play state; none without a player.
    std::optional<PlayMirror> mirror_play_state() const;

    Player* player() { return m_player.get(); }
    // Stops and joins the current player, if any; a build under way is discarded when it arrives.
    void drop_player();
    // A stream is being opened for the next player.
    bool building() const { return m_building; }

private:
    void install(const std::string& id, Result<std::unique_ptr<Player>> built);

    entity::Entity& m_window;
    PlaybackController& m_playback;
    PlayerServices m_services;
    std::function<PlayRequest()> m_request;
    std::function<void(std::uint32_t)> m_installed;
    std::unique_ptr<Player> m_player;
    // Builds carry the generation they were started in; dropping the player moves it on.
    std::uint64_t m_generation = 0;
    bool m_building = false;
    std::shared_ptr<PlayerController*> m_self = std::make_shared<PlayerController*>(this);
};

}  // namespace halvet
