/*
 * Turns the meeting's turns and speakers into what the filter bar draws. Turns are counted per
 * speaker key first, then keys that share a display group are folded into one chip, and the model
 * is built from the folded chips, so their number decides whether a bar appears. The jump buttons
 * ask filter_jump_target for a target, and an enabled button means it found one. No state is kept
 * between calls.
 */
#include "app/core/windows/main/full_record/filter_bar.h"

#include "app/core/i18n/speaker_names.h"
#include "app/core/speakers/speaker_name_grouping.h"
#include "app/core/windows/main/full_record/navigation.h"

#include <algorithm>
#include <cstdint>

namespace halvet::record {

std::vector<ChipEntry> fr_speaker_chip_entries(const std::vector<Turn>& turns) {
    struct Found {
        ChipEntry entry;
        Role role;
    };
    std::vector<Found> found;
    for (const Turn& turn : turns) {
        auto it = std::find_if(found.begin(), found.end(), [&](const Found& f) { return f.entry.key == turn.speaker; });
        if (it != found.end()) {
            ++it->entry.count;
        } else {
            found.push_back({{turn.speaker, 1}, turn.role});
        }
    }
    // The partition is stable, so both halves keep their order of first appearance: keys A, Me, B
    // come out as Me, A, B. A key's role is the one on its first turn; later turns only raise the
    // count.
    std::stable_partition(found.begin(), found.end(), [](const Found& f) { return f.role == Role::Me; });
    std::vector<ChipEntry> entries;
    entries.reserve(found.size());
    for (Found& f : found) {
        entries.push_back(std::move(f.entry));
    }
    return entries;
}

std::vector<ChipEntry> filter_chips(const std::vector<ChipEntry>& entries, const std::vector<Speaker>& speakers) {
    const speakers::PresentationTable table = speakers::presentations(speakers::roster_members(speakers));
    std::vector<ChipEntry> chips;
    for (const ChipEntry& entry : entries) {
        const auto shown = table.find(entry.key);
        // A key the table doesn't know forms a group of its own, so its turns still get a chip.
        const std::string& group = shown != table.end() ? shown->second.primary_key : entry.key;
        auto it = std::find_if(chips.begin(), chips.end(), [&](const ChipEntry& c) { return c.key == group; });
        if (it != chips.end()) {
            it->count += entry.count;
        } else {
            chips.push_back({group, entry.count});
        }
    }
    return chips;
}

FilterBarModel filter_bar_model(const FilterBarFacts& facts) {
    FilterBarModel model;
    if (!facts.open || facts.turns == nullptr || facts.speakers == nullptr) {
        return model;
    }
    const std::vector<ChipEntry> groups = filter_chips(fr_speaker_chip_entries(*facts.turns), *facts.speakers);
    // Tested after merging: two keys of one display group make a single chip, and a single chip
    // shows no bar.
    if (groups.size() < 2) {
        return model;
    }
    model.shown = true;
    model.all_count = static_cast<std::uint32_t>(facts.turns->size());
    model.all_selected = !facts.effective_filter.has_value();
    for (const ChipEntry& group : groups) {
        model.chips.push_back({.key = group.key,
                               .label = model::speaker_display_name(*facts.speakers, group.key),
                               .count = group.count,
                               .selected = facts.effective_filter == group.key});
    }
    model.jumps_shown = facts.effective_filter.has_value();
    if (model.jumps_shown) {
        model.prev_enabled = filter_jump_target(*facts.turns, facts.visible, facts.cursor_secs, false).has_value();
        model.next_enabled = filter_jump_target(*facts.turns, facts.visible, facts.cursor_secs, true).has_value();
    }
    return model;
}

float rename_field_width(std::string_view label) {
    float units = 0.0F;
    for (std::size_t i = 0; i < label.size();) {
        const auto lead = static_cast<unsigned char>(label[i]);
        // The lead byte gives the UTF-8 length, and the mask on the next line keeps its payload
        // bits: 0xE4 means three bytes and leaves 4.
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        std::uint32_t code = length == 1 ? lead : lead & (0x7FU >> length);
        // The size check stops a sequence cut off at the end of the label from being read past it.
        for (std::size_t k = 1; k < length && i + k < label.size(); ++k) {
            code = (code << 6) | (static_cast<unsigned char>(label[i + k]) & 0x3FU);
        }
        units += code > 0x2500 ? 1.0F : 0.55F;
        i += length;
    }
    // "Alexandra" is nine narrow characters, 4.95 units, so about 86.8 px; a label under 4 units
    // gets 74 px.
    return std::max(units, 4.0F) * 13.5F + 20.0F;
}

}  // namespace halvet::record
