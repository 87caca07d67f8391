/*
 * Turns speaker data into the header's chips, for a live meeting from the speaker map and for a
 * saved one from its roster. The live path narrows one list step by step: hidden speakers go, the
 * user moves to the front, then persons and name groups each shrink to one chip. That order
 * decides which entry survives. Both paths build their element ids with chip_element_id, under
 * different prefixes.
 */
#include "app/core/windows/main/detail/header_speakers.h"

#include "app/core/i18n/speaker_names.h"
#include "app/core/speakers/speaker_name_grouping.h"
#include "base/text.h"

#include <algorithm>
#include <set>

namespace halvet::windows::main::detail {
namespace {

constexpr std::string_view kSelfLabel = "我";

}  // namespace

std::string chip_element_id(std::string_view prefix, std::string_view key) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string id(prefix);
    for (const char c : key) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') {
            id += c;
        } else if (c >= 'A' && c <= 'Z') {
            id += static_cast<char>(c - 'A' + 'a');
        } else {
            // A plain char may be signed, and a byte such as 0xE6 would then shift to a negative
            // index into kHex.
            const auto byte = static_cast<unsigned char>(c);
            id += kHex[byte >> 4];
            id += kHex[byte & 0xF];
        }
    }
    return id;
}

std::vector<SpeakerChip> live_speaker_chips(const SpeakerMap& map, const std::set<std::string>& shown) {
    std::vector<SpeakerMapEntry> entries = map.entries_sorted();
    // Before the person and name groups, so that a group is stood for by a speaker the rows show.
    std::erase_if(
        entries, [&](const SpeakerMapEntry& e) { return e.info.label != kSelfLabel && !shown.contains(e.info.label); });
    // Moving the user's entry forward before persons are merged lets it stand for its person when
    // another entry is linked to the same one. The stable partition keeps the map's order among
    // the rest.
    std::ranges::stable_partition(entries, [](const SpeakerMapEntry& e) { return e.info.label == kSelfLabel; });

    // One chip per person: the first entry linked to a person stands for every later one.
    std::set<std::int64_t> persons;
    std::erase_if(entries, [&](const SpeakerMapEntry& e) {
        return e.info.person_id.has_value() && !persons.insert(*e.info.person_id).second;
    });

    // Built only after the last removal, because members[i] must describe entries[i] when the chip
    // takes its name below.
    std::vector<speakers::GroupMember> members;
    for (const auto& entry : entries) {
        members.push_back(speakers::live_member(entry.id, entry.info));
    }
    const speakers::PresentationTable groups = speakers::presentations(members);

    std::vector<SpeakerChip> chips;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& [id, info] = entries[i];
        std::uint32_t color = info.color;
        if (auto group = groups.find(info.label); group != groups.end()) {
            // Within a group only the entry whose label is the primary key gets a chip, in the
            // group's colour. A label without a group keeps its own colour.
            if (group->second.primary_key != info.label) {
                continue;
            }
            color = group->second.color;
        }
        chips.push_back({.element_id = chip_element_id("hv-spk-", id),
                         .rename_key = id,
                         .badge_key = info.label,
                         .name = members[i].name,
                         .color = color});
    }
    return chips;
}

std::vector<SpeakerChip> saved_speaker_chips(const std::vector<Speaker>& speakers, std::uint32_t mine_accent) {
    std::vector<Speaker> roster = speakers::collapse_roster(model::stable_session_speakers(speakers));
    // The user moves to the front after the roster is collapsed; the others keep their order.
    std::ranges::stable_partition(roster, [](const Speaker& s) { return s.role == Role::Me; });
    std::vector<SpeakerChip> chips;
    for (const Speaker& speaker : roster) {
        chips.push_back({.element_id = chip_element_id("hv-hspk-", speaker.label),
                         .rename_key = speaker.label,
                         .badge_key = speaker.label,
                         .name = model::resolved_speaker_display_name(speaker.label, speaker.name, speaker.is_mic),
                         .color = speaker.role == Role::Me ? mine_accent : speaker.color});
    }
    return chips;
}

double rename_field_width(std::string_view display_name) {
    if (display_name.empty()) {
        return 74.0;
    }
    double width_units = 0;
    for (std::size_t at = 0; at < display_name.size();) {
        const text::DecodedCodePoint point = text::decode_at(display_name, at);
        // Five Chinese characters count 5 units, giving 20 + 13.5 x 5 = 87.5 px. "Ana" counts
        // 1.65, is raised to 4 and gets 74 px, the same as an empty name.
        width_units += point.code_point <= 0x2500 ? 0.55 : 1.0;
        at += point.length;
    }
    return 20.0 + 13.5 * std::max(4.0, width_units);
}

}  // namespace halvet::windows::main::detail
