// The recording controls' rules, shared by the toolbar and the caption window: the status pill's look (time,
// health, reconnection), the microphone capsule's state, the level meter's bars and the microphone popover's rows.
//
//   RecordingPill pill = recording_pill({.paused = s.paused, .health = h, .elapsed = live.elapsed(), ...});
//   MicState mic = mic_state({.mode = config.mode, .listening = true, .now_ms = now, .tts_playing_until_ms = ...});
//   auto bars = eq_bar_heights(s.mic_level);   // {2, 12, 10, 7} at full level
//
// Pure; UI thread by convention.
#pragma once

#include "app/core/audio/coreaudio.h"
#include "app/core/channel/start_request.h"
#include "app/core/live/live_controls.h"
#include "app/core/live/live_state.h"
#include "app/core/view_model/config_types.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace halvet::windows::main {

// The theme colours the controls are drawn in.
enum class ControlColour : std::uint8_t { Error, Warning, Mic };

// The channel whose health and level the pill shows: the system channel in Translate and RecordOnly.
ChannelKind primary_channel(SessionMode mode);

// "Reconnecting (n)" or "Recovering (n)" with n = attempts + 1, while the series runs; none otherwise.
std::optional<std::string> reconnect_label(const AutoReconnect& entry);

struct PillFacts {
    bool paused = false;
    RecordingHealth health = RecordingHealth::Healthy;
    std::chrono::nanoseconds elapsed{0};
    AutoReconnect primary_reconnect;  // the primary channel's series
    float primary_level = 0;
};

enum class PillIndicator : std::uint8_t { PauseIcon, Dot, AlertIcon };

struct RecordingPill {
    ControlColour colour = ControlColour::Error;  // the recording colour: error, or warning while paused
    PillIndicator indicator = PillIndicator::Dot;
    ControlColour indicator_colour = ControlColour::Error;
    std::string label;  // the time, or "Paused · time"
    ControlColour label_colour = ControlColour::Error;
    std::optional<std::string> reconnect;  // shown in place of the level bars
    bool level_bars = false;
    bool paused = false;  // the pause button shows "play"
    friend bool operator==(const RecordingPill&, const RecordingPill&) = default;
};

RecordingPill recording_pill(const PillFacts& facts);

// The three presenter instants and now, each read once, on the audio clock (milliseconds).
struct PresenterInstants {
    std::uint64_t now_ms = 0;
    std::uint64_t tts_playing_until_ms = 0;
    std::uint64_t voice_until_ms = 0;
    std::uint64_t hold_until_ms = 0;
};

struct MicFacts {
    bool muted = false;
    bool listening = false;
    bool paused = false;
    SessionMode mode = SessionMode::Translate;
    PresenterInstants instants;
};

struct MicState {
    std::string label_key;
    ControlColour colour = ControlColour::Mic;
    bool skip = false;        // a presenter state: the skip button shows
    bool level_bars = false;  // only in the plain "Mute" state
    bool hollow = false;      // the indicator is a ring while muted
    friend bool operator==(const MicState&, const MicState&) = default;
};

MicState mic_state(const MicFacts& facts);

// The four bars' heights in px: 2 + 10 x level x (0.65, 1.0, 0.8, 0.5), the level clamped to [0, 1].
std::array<float, 4> eq_bar_heights(float level);

struct MicSourceRow {
    std::optional<std::string> value;  // the device name; none: automatic
    std::string label;
    bool selected = false;
    std::string element_id;  // "hv-mic-src-auto", "hv-mic-src-1", ... by listing position
    friend bool operator==(const MicSourceRow&, const MicSourceRow&) = default;
};

// The automatic row, then one row per device in listing order; selected by exact bytes.
std::vector<MicSourceRow> mic_popover_rows(const std::optional<std::string>& configured,
                                           const std::vector<DeviceListing>& devices);

}  // namespace halvet::windows::main
