/*
 * Works out what a speaker rename starts from and whom it reaches, using only the arguments passed
 * in. A live meeting is looked up in the speaker map by id, a saved one in the roster by label, so
 * each rule has one form for either side. The prefill functions give the opening text, the member
 * functions turn the target into the ids or keys to rename, and the last function finds the row
 * being edited.
 */
#include "app/core/corrections/speaker_rename.h"

#include "app/core/i18n/speaker_names.h"
#include "app/core/speakers/speaker_name_grouping.h"

#include <algorithm>

namespace halvet {

std::string live_rename_prefill(const SpeakerMap& map, std::string_view id) {
    const SpeakerInfo* info = map.find(id);
    if (info == nullptr) {
        return {};
    }
    return model::resolved_speaker_display_name(info->label, info->display_name,
                                                std::string_view(id).starts_with("mic-"));
}

std::string saved_rename_prefill(const std::vector<Speaker>& roster, std::string_view key) {
    auto found = std::ranges::find(roster, key, &Speaker::label);
    return found == roster.end() ? std::string()
                                 : model::resolved_speaker_display_name(found->label, found->name, found->is_mic);
}

// The side the speaker was heard on is not known here, so the defaults for both values of the flag
// are compared. The match is exact: one extra space makes the text count as a real name.
bool is_default_display_name(std::string_view key, std::string_view text) {
    return text == model::default_speaker_display(false, key) || text == model::default_speaker_display(true, key) ||
           text == model::automatic_speaker_name(key);
}

std::vector<std::string> live_rename_members(const SpeakerMap& map, const std::string& target, bool single) {
    const SpeakerInfo* info = map.find(target);
    if (single || info == nullptr) {
        return {target};
    }
    const auto entries = map.entries_sorted();
    std::vector<std::string> ids;
    // Grouping works on labels while the caller needs map ids, so each label is translated back
    // through the sorted entries. A label without an entry is skipped.
    for (const std::string& label : speakers::group_members(speakers::live_members(map), info->label)) {
        auto entry = std::ranges::find(entries, label, [](const SpeakerMapEntry& e) { return e.info.label; });
        if (entry != entries.end()) {
            ids.push_back(entry->id);
        }
    }
    return ids;
}

std::vector<std::string> saved_rename_members(const std::vector<Speaker>& roster, const std::string& target,
                                              bool single) {
    if (single) {
        return {target};
    }
    return speakers::group_members(speakers::roster_members(roster), target);
}

std::optional<std::pair<std::uint32_t, std::string>> editing_speaker_transcript_row(const PendingSpeakerRename& rename,
                                                                                    const SpeakerMap& map, bool live) {
    if (!rename.target || !rename.anchor.anchored || !rename.anchor.inline_row) {
        return std::nullopt;
    }
    if (!live) {
        return std::pair{rename.anchor.seq, *rename.target};
    }
    // Live renames hold a map id, but the row is identified by label.
    const SpeakerInfo* info = map.find(*rename.target);
    if (info == nullptr) {
        return std::nullopt;
    }
    return std::pair{rename.anchor.seq, info->label};
}

}  // namespace halvet
