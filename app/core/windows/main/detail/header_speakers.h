// The meeting header's speaker chips: the live meeting's speakers with one chip per person and per name group, or a
// saved meeting's collapsed roster with the user first; and the width of a chip's inline rename field.
//
//   auto chips = live_speaker_chips(live.speakers, shown_labels);    // "我" first, one chip per person and group
//   auto chips = saved_speaker_chips(viewed.speakers, config.self_accent);
//   double px = rename_field_width("Ana");                             // 74
//
// Thread rule: pure functions; any thread (display names read the current locale).
#pragma once

#include "app/core/view_model/session.h"
#include "app/core/view_model/speaker_map.h"

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace halvet::windows::main::detail {

// An element id for a speaker id or key: letters lower-cased, other bytes than [a-z0-9-] as two hex digits
// ("我" -> "e68891"), since element ids allow nothing else.
std::string chip_element_id(std::string_view prefix, std::string_view key);

struct SpeakerChip {
    std::string element_id;  // "hv-spk-{id}" live, "hv-hspk-{key}" saved, by chip_element_id
    std::string rename_key;  // the speaker id (live) or key (saved) a rename and its field go by
    std::string badge_key;   // the label the badge shows
    std::string name;
    std::uint32_t color = 0;  // 0xRRGGBBAA
    friend bool operator==(const SpeakerChip&, const SpeakerChip&) = default;
};

// The live chips name only speakers some transcript row shows (`shown`, their labels), so the header agrees with the
// rows: a speaker the rows show under another one's verdict gets no chip. The user's own entry is always kept.
std::vector<SpeakerChip> live_speaker_chips(const SpeakerMap& map, const std::set<std::string>& shown);
std::vector<SpeakerChip> saved_speaker_chips(const std::vector<Speaker>& speakers, std::uint32_t mine_accent);

// 20 + 13.5 x max(4, W) px, W counting 0.55 per code point up to U+2500 and 1 above; 74 px for an empty name.
double rename_field_width(std::string_view display_name);

}  // namespace halvet::windows::main::detail
