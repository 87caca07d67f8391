// The main window's player area: builds the full-record player from the AudioCache once the meeting's audio is
// there, owns it, and mirrors its play state into the full-record fields on the UI tick.
//
//   PlayerController player(window, playback, PlayerServices::standard());   // hooks into playback's decode
//   player.fields().fr_playing = true;                 // the view asked to play from fr_cursor_secs
//   player.build_player_from_cache(id);                // waits at most 3 s for the output stream
//   player.mirror_play_state();                         // UI tick: fr_cursor_secs and fr_playing follow the player
//
// Thread rule: UI thread only.
#pragma once

#include "app/core/entity/entity.h"
#include "app/core/recording/playback_controller.h"
#include "app/core/recording/player.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace halvet {

// The full-record fields the player reads and writes.
struct FullRecordFields {
    float fr_tts_gain = 1.0f;  // the meeting's translated-speech gain
    float fr_cursor_secs = 0.0f;
    std::uint32_t fr_total_secs = 0;
    bool fr_playing = false;
    bool fr_open = false;  // the full-record view is shown
    std::uint8_t fr_mix_mode = kMixBoth;
    float fr_speed = 1.0f;
    // The onboarding tour's step while it runs.
    std::optional<std::size_t> tour_step;
};

struct PlayerServices {
    Player::SystemSource audio_system;
    Player::Options options;
    // Writes one line to standard error.
    std::function<void(std::string_view line)> report;

    // The process's sound server (connected on first use, on the playback thread), standard error.
    static PlayerServices standard();
};

class PlayerController {
public:
    // The tour's play-the-demo step, on which a new player starts by itself.
    static constexpr std::size_t kTourPlayDemoStep = 5;

    PlayerController(ui::Entity& window, PlaybackController& playback, PlayerServices services);
    ~PlayerController();
    PlayerController(const PlayerController&) = delete;
    PlayerController& operator=(const PlayerController&) = delete;

    // Nothing happens when the meeting's audio is not cached. Failures: one "[halvet-playback] build player for
    // {}: {}" line, fr_loading cleared, the previous player kept.
    void build_player_from_cache(const std::string& id);
    // Play or pause; play at the end starts from 0.
    void toggle_playback();
    // The UI tick: copies the position (in seconds) and playing into the fields while a player exists.
    void mirror_play_state();

    FullRecordFields& fields() { return m_fields; }
    Player* player() { return m_player.get(); }
    // Stops and joins the current player, if any.
    void drop_player() { m_player.reset(); }

private:
    ui::Entity& m_window;
    PlaybackController& m_playback;
    PlayerServices m_services;
    FullRecordFields m_fields;
    std::unique_ptr<Player> m_player;
};

}  // namespace halvet
