/*
 * Turns one transcript turn and the session configuration into a plain TurnRowView. turn_row
 * passes one row through two steps: decide_speakers sets the speaker case, colours, avatar and
 * names, then decide_texts sets the chips, text blocks and their styles. Between them turn_row
 * adjusts provisional rows, which has to follow decide_speakers because it clears the avatar
 * written there. TurnRowInputs::config must be set since it is dereferenced without a check, while
 * presentations and display may be null.
 */
#include "app/core/live/turn_row.h"

#include "app/core/i18n/i18n.h"
#include "app/core/i18n/speaker_names.h"
#include "app/core/live/text_reflow.h"
#include "base/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace halvet::live {
namespace {

// Either mark is enough. Both the speaker case and the chip direction use this test, so a row
// cannot be named as own speech and get the peer's chips.
bool own_speech(const Turn& turn) {
    return turn.self || turn.role == Role::Me;
}

bool onsite_form(const MainConfig& config, const Turn& turn) {
    return config.mode == SessionMode::Presenter || config.mode == SessionMode::FaceToFace || turn.onsite;
}

// FaceToFace, and RecordOnly with record languages: the transcription modes that translate.
bool transcribes_with_translation(const MainConfig& config) {
    return config.mode == SessionMode::FaceToFace ||
           (config.mode == SessionMode::RecordOnly && !config.record_langs.empty());
}

// A missing table and a missing key both give null, so callers need one check. The pointer refers
// into the table and is valid only while that entry lives.
const speakers::GroupPresentation* presentation_of(const speakers::PresentationTable* table, std::string_view key) {
    if (table == nullptr) {
        return nullptr;
    }
    const auto found = table->find(std::string(key));
    return found == table->end() ? nullptr : &found->second;
}

std::vector<std::string> hover_labels(const std::string& key, const speakers::PresentationTable* presentations,
                                      const SpeakerTextDisplay& display) {
    std::vector<std::string> members;
    if (const speakers::GroupPresentation* shown = presentation_of(presentations, key); shown && shown->member_keys) {
        members = *shown->member_keys;
    } else {
        members = {key};
    }
    // Labels without a display colour are dropped and the rest keep their order. The result may be
    // empty, which makes the name a plain one.
    std::erase_if(members, [&](const std::string& label) { return !display.label_colours.contains(label); });
    return members;
}

// The shown keys may hold another member of the speaker's group than turn.speaker itself. With
// speaker "B" in a group of "A" and "B" and keys "C", "A", the result is "A". Without a match it
// returns turn.speaker, and if that is not among the keys no name becomes primary.
std::string primary_key_of(const Turn& turn, const std::vector<std::string>& keys,
                           const speakers::GroupPresentation* own) {
    if (own != nullptr && own->member_keys) {
        for (const std::string& key : keys) {
            if (std::ranges::find(*own->member_keys, key) != own->member_keys->end()) {
                return key;
            }
        }
    }
    return turn.speaker;
}

// The avatar text of the key's presentation, or the key itself.
std::string avatar_text(const speakers::PresentationTable* presentations, const std::string& key) {
    const speakers::GroupPresentation* shown = presentation_of(presentations, key);
    return shown != nullptr ? shown->primary_key : key;
}

// The first matching case wins: own speech is tested before display_state, so an own turn is never
// shown as unattributed. Only attributed names get a key, hover labels and the chance of a rename.
void decide_speakers(TurnRowView& row, const TurnRowInputs& in, const SpeakerTextDisplay& display) {
    const Turn& turn = in.turn;
    if (own_speech(turn)) {
        row.speaker_case = RowSpeakerCase::Own;
        row.colour_role = RowColourRole::Self;
        row.avatar = avatar_text(in.presentations, turn.speaker);
        row.names.push_back({.text = i18n::tr("speaker.self"), .primary = true, .colour_role = RowColourRole::Self});
        return;
    }
    if (turn.display_state == 0 || turn.shown_speakers.empty()) {
        row.speaker_case = RowSpeakerCase::Unattributed;
        row.colour_role = RowColourRole::UnnamedPeer;
        row.avatar = "\u2026";
        row.names.push_back({.text = model::default_speaker_display(onsite_form(*in.config, turn), "A"),
                             .primary = true,
                             .colour_role = RowColourRole::UnnamedPeer});
        return;
    }
    row.speaker_case = RowSpeakerCase::Attributed;
    const speakers::GroupPresentation* own = presentation_of(in.presentations, turn.speaker);
    // Without a presentation the row keeps its defaults, the UnnamedPeer role and no speaker
    // colour.
    if (own != nullptr) {
        row.colour_role = RowColourRole::Speaker;
        row.colour = RgbaF::from_packed(own->color);
    }
    row.avatar = avatar_text(in.presentations, turn.speaker);
    // Stands in for a null table, because the grouping call below needs an object.
    const speakers::PresentationTable empty;
    const std::vector<std::string> keys =
        speakers::dedupe_turn_speakers(turn.shown_speakers, in.presentations != nullptr ? *in.presentations : empty);
    const std::string primary = primary_key_of(turn, keys, own);
    for (const std::string& key : keys) {
        RowName name{.key = key, .primary = key == primary};
        if (const speakers::GroupPresentation* shown = presentation_of(in.presentations, key)) {
            name.text = shown->name;
            name.colour = RgbaF::from_packed(shown->color);
        } else {
            // A key without a presentation borrows the row's role and colour, so it is drawn like
            // the turn's own speaker.
            name.text = i18n::tr_with("speaker.default_name", {{"key", key}});
            name.colour_role = row.colour_role;
            name.colour = row.colour;
        }
        name.hover_labels = hover_labels(key, in.presentations, display);
        name.renamable = !turn.provisional;
        row.names.push_back(std::move(name));
    }
}

void decide_texts(TurnRowView& row, const TurnRowInputs& in) {
    const Turn& turn = in.turn;
    const MainConfig& config = *in.config;
    const float scale = config.font_scale;
    const bool translating_transcript = transcribes_with_translation(config);

    std::optional<std::vector<LabeledLine>> labelled;
    if (translating_transcript) {
        // Labels are looked for only in the transcription modes that translate; in Translate and
        // Presenter the target text stays one block.
        labelled = parse_lang_labeled_lines(turn.target_text);
    }
    bool translation_primary = false;
    bool source_secondary = false;
    if (config.mode == SessionMode::Translate || config.mode == SessionMode::Presenter) {
        // One of the two texts leads: unless the priority is Source, the translation is primary
        // and the source secondary.
        translation_primary = source_secondary = config.priority != SegmentationMode::Source;
    } else if (translating_transcript && config.dual_display) {
        // Labelled lines take their style further down, so this flag covers only a plain
        // translation. The source steps back only once there is target text; until then it stays
        // primary.
        translation_primary = !labelled && !turn.target_text.empty();
        source_secondary = labelled || !turn.target_text.empty();
    }
    row.chips_shown = !(config.mode == SessionMode::RecordOnly && config.record_langs.empty());
    // The rule is left out only on the last row of a list without chips.
    row.timeline_rule = !(in.last && !row.chips_shown);

    const TurnLangChips chips = turn_lang_chips(config, own_speech(turn), turn.lang_code);
    const auto chip_text = [&](const std::optional<std::string>& chip) {
        return row.chips_shown && chip ? *chip : std::string();
    };
    const RowTextStyle source_style = source_secondary ? secondary_style(scale) : primary_style(scale);
    if (turn.source_text.empty()) {
        // The translation takes the source's place, with its chip.
        if (!turn.target_text.empty()) {
            row.source = RowText{.chip = chip_text(chips.target), .text = turn.target_text, .style = source_style};
        }
        return;
    }
    row.source = RowText{.chip = chip_text(chips.source), .text = turn.source_text, .style = source_style};
    if (turn.target_text.empty()) {
        return;
    }
    // Labels skip chip_text because chips are always shown here: labelled is set only in
    // FaceToFace or in RecordOnly with record languages. These lines replace row.translation.
    if (labelled) {
        const RowTextStyle line_style = config.dual_display ? primary_style(scale) : secondary_style(scale);
        for (LabeledLine& line : *labelled) {
            row.labelled_lines.push_back(
                {.chip = std::move(line.label), .text = std::move(line.text), .style = line_style});
        }
        return;
    }
    row.translation = RowText{.chip = chip_text(chips.target),
                              .text = turn.target_text,
                              .style = translation_primary ? primary_style(scale) : secondary_style(scale),
                              .line_height_applied = chips.target.has_value()};
}

}  // namespace

// Own speech and peer speech swap the two configured languages. With self_target_lang "en" and
// peer_target_lang "zh", an own turn gets the chips for zh then en, a peer turn en then zh.
// lang_code matters only in FaceToFace, where a turn without a code has no chip.
TurnLangChips turn_lang_chips(const MainConfig& config, bool own, const std::optional<std::string>& lang_code) {
    const auto glyph = [](std::string_view code) -> std::optional<std::string> {
        if (code.empty()) {
            return std::nullopt;
        }
        return i18n::lang_glyph(code);
    };
    switch (config.mode) {
        case SessionMode::RecordOnly:
            return {.source = i18n::tr("detail.lang_tag_source"), .target = std::nullopt};
        case SessionMode::FaceToFace:
            return {.source = lang_code ? glyph(*lang_code) : std::nullopt, .target = std::nullopt};
        default:
            break;
    }
    if (own) {
        return {.source = glyph(config.peer_target_lang), .target = glyph(config.self_target_lang)};
    }
    return {.source = glyph(config.self_target_lang), .target = glyph(config.peer_target_lang)};
}

TurnRowView turn_row(const TurnRowInputs& in) {
    static const SpeakerTextDisplay kNoDisplay;
    const SpeakerTextDisplay& display = in.display != nullptr ? *in.display : kNoDisplay;
    const Turn& turn = in.turn;
    TurnRowView row;
    // The id follows the row's position, not the turn, so a turn that moves in the list gets
    // another id.
    row.id = fmt::format("hv-live-turn-{}", in.index);
    decide_speakers(row, in, display);
    row.separator = i18n::tr("detail.speaker_list_separator");
    row.time = minutes_seconds(turn.start_sec);
    row.partial = turn.provisional;
    if (row.partial) {
        row.avatar.clear();
        row.avatar_fill_alpha = 0.28f;
        row.avatar_border_alpha = 0.7f;
        row.speaking_badge = i18n::tr("detail.speaking");
    }
    if (turn.key) {
        row.key_badge = i18n::tr("detail.badge_key");
    }
    decide_texts(row, in);
    return row;
}

std::string minutes_seconds(std::uint32_t seconds) {
    // Two digits are a minimum, not a limit: 9 s gives "00:09" and 6000 s gives "100:00".
    return fmt::format("{:02}:{:02}", seconds / 60, seconds % 60);
}

float rename_field_width(std::string_view name) {
    float units = 0;
    // Steps by code point rather than byte, so a multi-byte character counts once.
    for (std::size_t at = 0; at < name.size();) {
        const text::DecodedCodePoint decoded = text::decode_at(name, at);
        units += decoded.code_point > 0x2500 ? 1.0f : 0.55f;
        at += decoded.length;
    }
    // "Anna" is 4 × 0.55 = 2.2 units, giving 38.38; an empty name is raised to 2 units, giving
    // 35.8.
    return std::max(units, 2.0f) * 12.9f + 10.0f;
}

std::array<float, 3> speaking_bar_heights(float phase) {
    std::array<float, 3> heights{};
    for (std::size_t i = 0; i < heights.size(); ++i) {
        // The sine is moved from -1..1 to 0..1, then stretched to 3..11. Each bar runs 0.9 radians
        // ahead of the one before; at phase 0 the first stands at 7 and the second near 10.1.
        heights[i] = (std::sin(3.0f * phase + 0.9f * static_cast<float>(i)) * 0.5f + 0.5f) * 8.0f + 3.0f;
    }
    return heights;
}

RowTextStyle primary_style(float scale) {
    return {.size_px = 16.0f * scale, .line_px = 22.0f * scale, .muted = false};
}

RowTextStyle secondary_style(float scale) {
    return {.size_px = 12.5f * scale, .line_px = 18.0f * scale, .muted = true};
}

}  // namespace halvet::live
