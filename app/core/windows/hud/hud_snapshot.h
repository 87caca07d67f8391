// One frame of the caption window, condensed from the live meeting: the last 24 captions (committed source turns,
// then the source partials of both channels), who speaks each in which colour, which text leads and how large, the
// language chips, the idle countdown and the title.
//
//   std::optional<HudData> frame = hud::snapshot({.live = state, .config = config, .project_speakers = project,
//                                                 .speakers = &map, .colours = {self, fallback}});
//   if (!frame) draw_empty_root();   // not listening
//
// Pure over its sources; UI thread (the sources are the window's).
#pragma once

#include "app/core/live/live_state.h"
#include "app/core/live/speaker_text_display.h"
#include "app/core/live/turn_row.h"
#include "app/core/speakers/speaker_name_grouping.h"
#include "app/core/view_model/main_config.h"
#include "app/core/view_model/speaker_map.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace halvet::windows::hud {

inline constexpr std::size_t kMaxCaptionLines = 24;

struct CaptionLine {
    // Each name with its colour resolved (`colour_role` is always Speaker), in speaking order.
    std::vector<RowName> speakers;
    SpeakerTextDisplay text_display;
    std::string source;  // the translation when the turn has no source text
    std::string target;  // empty when it moved up
    live::TurnLangChips chips;
    RgbaF color;
    bool translation_large = false;
    bool source_small = false;
    bool partial = false;
    std::uint32_t turn_id = 0;
    friend bool operator==(const CaptionLine&, const CaptionLine&) = default;
};

struct HudData {
    std::optional<std::uint64_t> idle_remaining_secs;
    std::vector<CaptionLine> lines;  // oldest first
    std::string title;
    speakers::PresentationTable presentations;
    RgbaF live_accent;
    float font_scale = 1.0f;
    bool show_translation = false;
    bool labelled_translations = false;
    bool translation_first = false;
    bool wide = false;
};

// The theme's colours for the user's own lines and for lines whose speaker has no colour of its own.
struct CaptionColours {
    RgbaF self;
    RgbaF fallback;
};

struct HudSources {
    const LiveSessionState& live;
    const MainConfig& config;
    // Rewrites each turn's speakers as the speaker model shows them; none: turns as committed.
    std::function<void(std::vector<Turn>&)> project_speakers;
    const SpeakerMap* speakers = nullptr;  // none: no presentations
    // Which part of each turn every speaker said, by turn id; none: no turn is divided.
    std::function<std::map<std::uint32_t, TurnTextRanges>(const std::vector<Turn>&)> text_ranges;
    SpeakerTextHover hover;
    CaptionColours colours;
    bool wide = false;
    std::optional<std::uint64_t> idle_remaining_secs;
};

// Whether the lines show a translation row and whether it is read as labelled lines, by mode.
struct CaptionSwitches {
    bool show_translation = false;
    bool labelled_translations = false;
    friend bool operator==(const CaptionSwitches&, const CaptionSwitches&) = default;
};
CaptionSwitches caption_switches(const MainConfig& config);

// The last 24 committed source turns, then the source partials; of those, the last 24.
std::vector<Turn> caption_turns(const LiveSets& sets, const PendingTurns& pending);

// None while no meeting is listening.
std::optional<HudData> snapshot(const HudSources& sources);

}  // namespace halvet::windows::hud
