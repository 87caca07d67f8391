// Everything a transcript row shows, decided without widgets: who speaks and in which colour, the names and which
// is primary, the start time, which text leads, the language chips, the labelled translation lines and the badges.
// The live list, the full-record list and the caption window draw from it.
//
//   TurnRowView row = live::turn_row({.turn = turn, .index = i, .last = i + 1 == n, .presentations = &table,
//                                     .config = &config, .display = &display});
//   label->setText(row.time);   // "62:05"
//
// Pure functions; any thread (texts come from the current UI locale).
#pragma once

#include "app/core/live/speaker_text_display.h"
#include "app/core/speakers/speaker_name_grouping.h"
#include "app/core/view_model/main_config.h"
#include "app/core/view_model/session.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvet {

// The theme colour a row draws in when it has no speaker colour of its own.
enum class RowColourRole { Self, UnnamedPeer, Speaker };

enum class RowSpeakerCase { Own, Attributed, Unattributed };

struct RowTextStyle {
    float size_px = 16;
    float line_px = 22;
    bool muted = false;  // secondary: the muted text colour
    friend bool operator==(const RowTextStyle&, const RowTextStyle&) = default;
};

struct RowName {
    std::string text;
    std::optional<std::string> key;
    bool primary = false;
    RowColourRole colour_role = RowColourRole::Speaker;
    RgbaF colour;  // when colour_role is Speaker
    // The labels this name reveals when hovered (those the display has a colour for); empty: a plain name.
    std::vector<std::string> hover_labels;
    bool renamable = false;  // a double click starts a rename
    friend bool operator==(const RowName&, const RowName&) = default;
};

// One text line of a row with the chip hanging in its gutter (empty: an empty slot, or no slot without chips).
struct RowText {
    std::string chip;
    std::string text;
    RowTextStyle style;
    bool line_height_applied = true;
    friend bool operator==(const RowText&, const RowText&) = default;
};

struct TurnRowView {
    std::string id;  // "hv-live-turn-{index}"
    RowSpeakerCase speaker_case = RowSpeakerCase::Unattributed;
    RowColourRole colour_role = RowColourRole::UnnamedPeer;
    RgbaF colour;
    std::vector<RowName> names;
    std::string separator;  // between two names
    std::string time;
    std::string avatar;  // empty while partial: the speaking bars show instead
    bool partial = false;
    std::optional<std::string> key_badge;
    std::optional<std::string> speaking_badge;
    bool chips_shown = true;
    bool timeline_rule = true;
    float avatar_fill_alpha = 0.2f;
    float avatar_border_alpha = 0.5f;
    std::optional<RowText> source;
    std::optional<RowText> translation;   // plain translation block
    std::vector<RowText> labelled_lines;  // the translation as labelled lines, when it is one
    friend bool operator==(const TurnRowView&, const TurnRowView&) = default;
};

struct TurnRowInputs {
    const Turn& turn;
    std::size_t index = 0;
    bool last = false;
    const speakers::PresentationTable* presentations = nullptr;
    const MainConfig* config = nullptr;
    const SpeakerTextDisplay* display = nullptr;
};

namespace live {

struct TurnLangChips {
    std::optional<std::string> source;
    std::optional<std::string> target;
    friend bool operator==(const TurnLangChips&, const TurnLangChips&) = default;
};
TurnLangChips turn_lang_chips(const MainConfig& config, bool own_speech, const std::optional<std::string>& lang_code);

TurnRowView turn_row(const TurnRowInputs& in);

// "mm:ss" with minutes not wrapped at 60: 3725 s is "62:05".
std::string minutes_seconds(std::uint32_t seconds);

// The inline rename field's width for the name being typed: CJK-wide characters count 1, others 0.55, at least 2.
float rename_field_width(std::string_view name);

// Heights of the three speaking bars at the animation phase, 3..11 px.
std::array<float, 3> speaking_bar_heights(float phase);

RowTextStyle primary_style(float scale);
RowTextStyle secondary_style(float scale);

}  // namespace live
}  // namespace halvet
