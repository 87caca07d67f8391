// The player bar's rules: lengths and labels, the 150 waveform bars with their heights, colours and seek targets,
// the back button, the mix-mode cycle and the speed menu.
//
//   float total = record::bar_total(0, 12);                  // 720: the stored 12 minutes
//   std::string shown = record::clock_label(3725.0F);         // "62:05"
//   auto colours = record::bar_colours(turns, total, colour_of);   // one per bar
//
// Thread rule: pure functions; any thread.
#pragma once

#include "app/core/view_model/session.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvet::record {

inline constexpr std::size_t kWaveBars = 150;
inline constexpr std::array<float, 5> kSpeeds = {1.0F, 1.5F, 2.0F, 2.5F, 3.0F};
inline constexpr float kBackStepSecs = 10.0F;

// The length the bar shows: the view's, else the stored minutes.
float bar_total(std::uint32_t fr_duration_sec, std::uint32_t duration_min);
// The played share, 0 to 1; a length of 0 counts as 1 s.
float progress(float cursor_secs, float total);
// The decoded share: without a player 0 while loading and 1 otherwise; a finished decode is whole.
struct DecodeFacts {
    bool has_player = false;
    bool loading = false;
    bool done = false;
    std::uint64_t decoded_samples = 0;
};
float decoded_fraction(const DecodeFacts& facts, float total);
// Whole minutes and seconds, each at least two digits; minutes do not fold into hours.
std::string clock_label(float secs);

// Bar heights as shares of the full height: the placeholder's wave shape, and the envelope's value clamped to
// [0.05, 1] (the placeholder shape without an envelope).
float placeholder_height(std::size_t bar);
float bar_height(const std::vector<float>& peaks, std::size_t bar);
// The placeholder's running wave: its opacity at the animation phase.
float placeholder_alpha(std::size_t bar, float anim_phase);
// A bar's opacity: its colour's own when played, 0.3 ahead, times 0.45 past the decoded share.
float bar_alpha(std::size_t bar, float own_alpha, float progress, float decoded);
// Where a click on a bar seeks: its centre.
float bar_seek_secs(std::size_t bar, float total);
float back_target(float cursor_secs);

// Who a bar's colour comes from.
struct BarColour {
    enum class Kind { Mine, Speaker, Accent, Neutral };
    Kind kind = Kind::Neutral;
    std::uint32_t rgba = 0;  // a speaker's colour, 0xRRGGBBAA
    friend bool operator==(const BarColour&, const BarColour&) = default;
};
// For each bar's span: the user's colour when one of the user's turns starts in it or the last turn started by then
// is the user's; else that turn's speaker's colour (the accent for an unknown speaker); else neutral.
std::vector<BarColour> bar_colours(const std::vector<Turn>& turns, float total,
                                   const std::function<std::optional<std::uint32_t>(std::string_view key)>& colour_of);

// The next allowed mode after `current` in the order Mix, Source, Voiced: Voiced needs translated speech, Source
// needs source audio, Mix is always allowed.
std::uint8_t next_mix_mode(std::uint8_t current, bool has_tts, bool has_source);
// "record.mode_mine", "record.mode_peer" or "record.mode_mix".
std::string_view mix_mode_key(std::uint8_t mode);
// "1×", "1.5×".
std::string speed_label(float speed);
bool speed_checked(float fr_speed, float speed);

// What the bar is drawn from on each redraw.
struct PlayerBarFacts {
    float position_sec = 0.0F;
    float total = 0.0F;  // bar_total
    bool playing = false;
    bool loading = false;
    bool starved = false;  // read only while playing with a player
    bool record_only = false;
    std::uint8_t mix_mode = 2;
    float anim_phase = 0.0F;
    float fade = 0.0F;
    DecodeFacts decode;
};

enum class PlayIcon { Play, Pause, Hourglass };

struct WaveBar {
    float height = 0.0F;  // share of the full height
    BarColour colour;
    float alpha = 1.0F;  // times the colour's own alpha when played, else as it stands
    bool played = false;
};

struct PlayerBarModel {
    std::string elapsed;
    std::string total;
    PlayIcon icon = PlayIcon::Play;
    bool play_enabled = false;  // not while the player is awaited
    float play_opacity = 1.0F;  // pulses while loading or starved
    bool mode_shown = true;
    std::string_view mode_key;
    std::string speed;
    float wave_opacity = 1.0F;
    bool bars_clickable = false;  // the placeholder takes no clicks
    std::vector<WaveBar> bars;    // kWaveBars
};

PlayerBarModel player_bar_model(const PlayerBarFacts& facts, float speed, const std::vector<float>& peaks,
                                const std::vector<BarColour>& colours);

}  // namespace halvet::record
