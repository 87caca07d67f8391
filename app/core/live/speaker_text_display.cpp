/*
 * Works out how a turn's text is underlined by speaker. Ranges kept by speaker id are first
 * regrouped under display labels, then combined with the speakers' colours and the current hover
 * into a display, and at last cut into runs with byte and UTF-16 offsets. Ranges count characters
 * until that last step. The two hover functions give the next hover state, or none when nothing
 * changes.
 */
#include "app/core/live/speaker_text_display.h"

#include "base/text.h"

#include <algorithm>

namespace halvet {

// Red sits in the highest byte and alpha in the lowest: 0x4DA3FFFF gives red 77/255, about 0.30,
// and alpha 1.
RgbaF RgbaF::from_packed(std::uint32_t rgba) {
    const auto channel = [rgba](int shift) { return static_cast<float>((rgba >> shift) & 0xffU) / 255.0f; };
    return {.r = channel(24), .g = channel(16), .b = channel(8), .a = channel(0)};
}

namespace live {
namespace {

// A character's mark while runs are built: none, wavy, or solid in a colour.
struct CharMark {
    bool set = false;
    Underline underline = Underline::Wavy;
    RgbaF colour;
    bool same_as(const CharMark& other) const {
        return set == other.set && underline == other.underline && colour == other.colour;
    }
};

void mark(std::vector<CharMark>& marks, const CharRange& range, const CharMark& with) {
    // A range may reach past the text, so its end is cut to the number of characters; one that
    // starts past it marks nothing.
    const std::size_t end = std::min(range.end, marks.size());
    for (std::size_t i = range.start; i < end; ++i) {
        marks[i] = with;
    }
}

}  // namespace

TurnTextRanges label_text_ranges(const TurnTextAttribution& attribution, const SpeakerLabelOf& label_of) {
    TurnTextRanges ranges;
    for (const SpeakerTextRange& range : attribution.speaker_ranges) {
        // A speaker without a label loses its ranges here. Several ids may share one label, and
        // their ranges then join one list, which is why each list is sorted afterwards.
        if (std::optional<std::string> label = label_of(range.speaker_id)) {
            ranges.by_label[*label].push_back({.start = range.start, .end = range.end});
        }
    }
    for (auto& [label, list] : ranges.by_label) {
        std::ranges::stable_sort(list, {}, &CharRange::start);
    }
    ranges.undivided = attribution.shared_ranges;
    ranges.attributed = attribution.divided;
    return ranges;
}

SpeakerTextDisplay speaker_text_display(const Turn& turn, const TurnTextRanges* ranges,
                                        const speakers::PresentationTable& presentations,
                                        const SpeakerTextHover& hover) {
    SpeakerTextDisplay display;
    // Without ranges the display stays at its defaults, and its turn id is not set from the turn.
    if (ranges == nullptr) {
        return display;
    }
    const bool hovered = hover.turn_id == turn.seq;
    if (ranges->attributed) {
        for (const auto& [label, list] : ranges->by_label) {
            // A label missing from the table gets no colour, and the hover step below then skips
            // its ranges.
            if (auto found = presentations.find(label); found != presentations.end()) {
                display.label_colours[label] = RgbaF::from_packed(found->second.color);
            }
        }
        // In attributed text, solid ranges appear only for the speakers under the pointer, while
        // undivided ranges are shown with or without a hover.
        if (hovered) {
            for (const std::string& label : hover.speakers) {
                const auto list = ranges->by_label.find(label);
                const auto colour = display.label_colours.find(label);
                if (list == ranges->by_label.end() || colour == display.label_colours.end()) {
                    continue;
                }
                for (const CharRange& range : list->second) {
                    display.speaker_ranges.push_back({.range = range, .colour = colour->second});
                }
            }
        }
        display.undivided_ranges = ranges->undivided;
    } else {
        // Unattributed text has no ranges per speaker, so the colours come from the turn's shown
        // speakers: each member key takes the colour of the speaker that lists it.
        for (const std::string& key : turn.shown_speakers) {
            const auto found = presentations.find(key);
            if (found == presentations.end() || !found->second.member_keys) {
                continue;
            }
            for (const std::string& member : *found->second.member_keys) {
                display.label_colours[member] = RgbaF::from_packed(found->second.color);
            }
        }
        // Here the undivided ranges wait for a hover on this turn that names at least one speaker.
        if (hovered && !hover.speakers.empty()) {
            display.undivided_ranges = ranges->undivided;
        }
    }
    display.turn_id = turn.seq;
    return display;
}

std::vector<TextRun> attributed_runs(std::string_view text, const SpeakerTextDisplay& display) {
    if (display.speaker_ranges.empty() && display.undivided_ranges.empty()) {
        return {};
    }
    // Byte and UTF-16 offsets of every character, then the ends.
    std::vector<std::size_t> bytes;
    // For "a😀b" the byte offsets become 0, 1, 5, 6 and the UTF-16 offsets 0, 1, 3, 4, since a code
    // point above 0xFFFF takes two units. An invalid sequence counts as one.
    std::vector<std::size_t> units;
    std::size_t utf16 = 0;
    for (std::size_t at = 0; at < text.size();) {
        const text::DecodedCodePoint decoded = text::decode_at(text, at);
        bytes.push_back(at);
        units.push_back(utf16);
        utf16 += decoded.valid && decoded.code_point > 0xFFFF ? 2 : 1;
        at += decoded.length;
    }
    // Taken before the end offsets are added, so a run that reaches the last character can still
    // read its end at index count.
    const std::size_t count = bytes.size();
    bytes.push_back(text.size());
    units.push_back(utf16);

    std::vector<CharMark> marks(count);
    for (const CharRange& range : display.undivided_ranges) {
        mark(marks, range, {.set = true, .underline = Underline::Wavy, .colour = {}});
    }
    // Applied after the undivided ranges, so a speaker's solid line replaces the wavy one where
    // they overlap.
    for (const ColouredRange& range : display.speaker_ranges) {
        mark(marks, range.range, {.set = true, .underline = Underline::Solid, .colour = range.colour});
    }

    std::vector<TextRun> runs;
    // Joins neighbours with equal marks: none, solid, solid, none in one colour gives a single run
    // from character 1 to 3, end excluded. Unmarked stretches are stepped over without a run.
    for (std::size_t i = 0; i < count;) {
        std::size_t j = i + 1;
        while (j < count && marks[j].same_as(marks[i])) {
            ++j;
        }
        if (marks[i].set) {
            runs.push_back({.byte_start = bytes[i],
                            .byte_end = bytes[j],
                            .utf16_start = units[i],
                            .utf16_end = units[j],
                            .underline = marks[i].underline,
                            .colour = marks[i].colour});
        }
        i = j;
    }
    return runs;
}

std::optional<SpeakerTextHover> hover_on_enter(const SpeakerTextHover& now, const std::vector<std::string>& labels,
                                               std::uint32_t turn_id) {
    SpeakerTextHover next{.speakers = labels, .turn_id = turn_id};
    if (now == next) {
        return std::nullopt;
    }
    return next;
}

std::optional<SpeakerTextHover> hover_on_leave(const SpeakerTextHover& now, const std::vector<std::string>& labels,
                                               std::uint32_t turn_id) {
    // Only the hover that these labels set on this turn is cleared. If the pointer has already
    // entered turn 5, a late leave from turn 4 changes nothing.
    if (now.turn_id != turn_id || now.speakers != labels) {
        return std::nullopt;
    }
    return SpeakerTextHover{};
}

}  // namespace live
}  // namespace halvet
