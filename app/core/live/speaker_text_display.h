// Which part of a turn's source text each speaker said, and how a row marks it: the hovered speaker's text gets a
// solid underline in that speaker's colour, text that could not be divided a thin wavy one.
//
//   TurnTextRanges ranges = live::label_text_ranges(attribution, [&](auto id) { return map.label_of(id); });
//   SpeakerTextDisplay shown = live::speaker_text_display(turn, &ranges, presentations, hover);
//   std::vector<TextRun> runs = live::attributed_runs(turn.source_text, shown);   // byte ranges for the widget
//
// Positions in ranges are characters (Unicode scalar values), half-open. Pure functions; any thread.
#pragma once

#include "app/core/speakers/speaker_name_grouping.h"
#include "app/core/view_model/session.h"
#include "diarization/text_range.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvet {

// A speaker colour 0xRRGGBBAA as four floats in 0..1.
struct RgbaF {
    float r = 0;
    float g = 0;
    float b = 0;
    float a = 0;
    static RgbaF from_packed(std::uint32_t rgba);
    friend bool operator==(const RgbaF&, const RgbaF&) = default;
};

struct TurnTextRanges {
    std::vector<CharRange> undivided;
    std::map<std::string, std::vector<CharRange>> by_label;  // each list by start, stable
    bool attributed = false;
    friend bool operator==(const TurnTextRanges&, const TurnTextRanges&) = default;
};

struct ColouredRange {
    CharRange range;
    RgbaF colour;
    friend bool operator==(const ColouredRange&, const ColouredRange&) = default;
};

struct SpeakerTextDisplay {
    std::vector<ColouredRange> speaker_ranges;
    std::vector<CharRange> undivided_ranges;
    std::map<std::string, RgbaF> label_colours;
    std::uint32_t turn_id = 0;
    friend bool operator==(const SpeakerTextDisplay&, const SpeakerTextDisplay&) = default;
};

// Whose text is revealed in which row: set while the pointer rests on a speaker name.
struct SpeakerTextHover {
    std::vector<std::string> speakers;
    std::uint32_t turn_id = 0;
    friend bool operator==(const SpeakerTextHover&, const SpeakerTextHover&) = default;
};

// One underlined stretch of a text: UTF-8 bytes, and the same stretch in UTF-16 units for Qt's layouts.
enum class Underline { Wavy, Solid };
struct TextRun {
    std::size_t byte_start = 0;
    std::size_t byte_end = 0;
    std::size_t utf16_start = 0;
    std::size_t utf16_end = 0;
    Underline underline = Underline::Wavy;
    RgbaF colour;  // solid runs only; wavy runs take the muted text colour
    friend bool operator==(const TextRun&, const TextRun&) = default;
};

namespace live {

using SpeakerLabelOf = std::function<std::optional<std::string>(std::string_view speaker_id)>;

// Ranges of speakers that `label_of` cannot name are dropped.
TurnTextRanges label_text_ranges(const TurnTextAttribution& attribution, const SpeakerLabelOf& label_of);

SpeakerTextDisplay speaker_text_display(const Turn& turn, const TurnTextRanges* ranges,
                                        const speakers::PresentationTable& presentations,
                                        const SpeakerTextHover& hover);

// Ranges are clamped to the text; a later range wins where two overlap, solid over wavy. Empty when nothing is
// marked, so a plain row builds no table.
std::vector<TextRun> attributed_runs(std::string_view text, const SpeakerTextDisplay& display);

// The hover after the pointer enters or leaves a speaker name showing `labels` in turn `turn_id`; none when it stays
// as it is. Leaving clears only the name's own hover, so a hover already moved to another name stays.
std::optional<SpeakerTextHover> hover_on_enter(const SpeakerTextHover& now, const std::vector<std::string>& labels,
                                               std::uint32_t turn_id);
std::optional<SpeakerTextHover> hover_on_leave(const SpeakerTextHover& now, const std::vector<std::string>& labels,
                                               std::uint32_t turn_id);

}  // namespace live
}  // namespace halvet
