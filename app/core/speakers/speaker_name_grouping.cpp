/*
 * Gives speakers with the same trimmed display name one shared presentation without merging their
 * entries. Live map entries and roster view models are first turned into the same member form;
 * presentations() then buckets them by name, sorts each bucket and enters it under every key of
 * the bucket. group_members and collapse_roster build such a table for themselves, while
 * dedupe_turn_speakers reads one the caller has built. No state is kept between calls, so a
 * renamed speaker shows up in a table built after the change.
 */
#include "app/core/speakers/speaker_name_grouping.h"

#include "app/core/i18n/speaker_names.h"
#include "app/core/view_model/speaker_map.h"
#include "base/text.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace halvet::speakers {

namespace {

// An entry with this key stays out of the name buckets, even when another speaker has the same
// display name.
constexpr std::string_view kSelfKey = "我";

}  // namespace

bool group_order_less(std::string_view a, std::string_view b) {
    const std::size_t a_chars = text::code_point_count(a);
    const std::size_t b_chars = text::code_point_count(b);
    // Length is compared first because byte order alone would put "AA" before "B". Counting
    // characters instead of bytes makes "我", three bytes in UTF-8, as long as "A".
    if (a_chars != b_chars) {
        return a_chars < b_chars;
    }
    return a < b;
}

namespace {

// Sorts one non-empty group into group order (stable: groups are a handful of entries) and enters it.
void enter_group(PresentationTable& table, std::vector<const GroupMember*>& group) {
    for (std::size_t i = 1; i < group.size(); ++i) {
        // Swapping on strictly less leaves equal keys in input order. "C", "A", "B" becomes "A",
        // "C", "B" after i = 1 and "A", "B", "C" after i = 2.
        for (std::size_t j = i; j > 0 && group_order_less(group[j]->key, group[j - 1]->key); --j) {
            std::swap(group[j], group[j - 1]);
        }
    }
    auto keys = std::make_shared<std::vector<std::string>>();
    keys->reserve(group.size());
    for (const GroupMember* member : group) {
        keys->push_back(member->key);
    }
    // front() needs a non-empty group: present_group returns early on an empty one, and
    // presentations() creates a group together with its first member.
    const GroupMember& primary = *group.front();
    const GroupPresentation presentation{primary.key, primary.name, primary.color, std::move(keys)};
    for (const GroupMember* member : group) {
        // If a key occurs in two groups, the group entered last holds its slot, though the key
        // list of the earlier group still names it.
        table.insert_or_assign(member->key, presentation);
    }
}

}  // namespace

void present_group(PresentationTable& table, std::vector<GroupMember> group) {
    if (group.empty()) {
        return;
    }
    // The pointers refer to the by-value parameter, so sorting moves pointers instead of strings.
    // The table receives copies and keeps nothing of them.
    std::vector<const GroupMember*> members;
    members.reserve(group.size());
    for (const GroupMember& member : group) {
        members.push_back(&member);
    }
    enter_group(table, members);
}

GroupMember live_member(std::string_view speaker_id, const SpeakerInfo& info) {
    return {info.label,
            model::resolved_speaker_display_name(info.label, info.display_name, speaker_id.starts_with("mic-")),
            info.color};
}

std::vector<GroupMember> live_members(const SpeakerMap& map) {
    std::vector<GroupMember> members;
    for (const SpeakerMapEntry& entry : map.entries_sorted()) {
        members.push_back(live_member(entry.id, entry.info));
    }
    return members;
}

std::vector<GroupMember> roster_members(const std::vector<Speaker>& speakers) {
    std::vector<GroupMember> members;
    members.reserve(speakers.size());
    for (const Speaker& speaker : speakers) {
        members.push_back({speaker.label,
                           model::resolved_speaker_display_name(speaker.label, speaker.name, speaker.is_mic),
                           speaker.color});
    }
    return members;
}

PresentationTable presentations(const std::vector<GroupMember>& members) {
    // The map keys are views, so the members' names must stay unchanged while the buckets are
    // built; the finished table holds its own strings.
    std::unordered_map<std::string_view, std::size_t> group_of_name;
    std::vector<std::vector<const GroupMember*>> groups;
    std::vector<const GroupMember*> alone;
    group_of_name.reserve(members.size());
    groups.reserve(members.size());
    for (const GroupMember& member : members) {
        const std::string_view name = text::trim(member.name);
        if (member.key == kSelfKey || name.empty()) {
            alone.push_back(&member);
            continue;
        }
        // groups.size() is the index the next new group will get. For the names "Ann", "Bob",
        // "Ann" the first two take 0 and 1, and the third finds 0 and joins that group.
        const auto [found, added] = group_of_name.try_emplace(name, groups.size());
        if (added) {
            groups.emplace_back();
        }
        groups[found->second].push_back(&member);
    }
    PresentationTable table;
    table.reserve(members.size());
    for (auto& group : groups) {
        enter_group(table, group);
    }
    for (const GroupMember* member : alone) {
        std::vector<const GroupMember*> single{member};
        enter_group(table, single);
    }
    return table;
}

std::vector<std::string> group_members(const std::vector<GroupMember>& members, std::string_view key) {
    // Builds the whole table for one lookup, so a caller with many keys does better to keep a
    // table of its own.
    const PresentationTable table = presentations(members);
    if (auto found = table.find(std::string(key)); found != table.end() && found->second.member_keys) {
        return *found->second.member_keys;
    }
    return {std::string(key)};
}

std::vector<Speaker> collapse_roster(const std::vector<Speaker>& speakers) {
    const PresentationTable table = presentations(roster_members(speakers));
    if (table.empty()) {
        return speakers;
    }
    std::vector<Speaker> kept;
    for (const Speaker& speaker : speakers) {
        const auto found = table.find(speaker.label);
        if (found == table.end()) {
            kept.push_back(speaker);
            continue;
        }
        const GroupPresentation& shown = found->second;
        if (speaker.label != shown.primary_key) {
            continue;  // folded into its primary
        }
        Speaker primary = speaker;
        // Adds the other entries' figures to a copy of the primary: "A" with 3 turns and "C" with
        // 2 give one row "A" with 5. The figures are read from the unchanged input, so no sum
        // feeds into another.
        for (const std::string& key : *shown.member_keys) {
            if (key == shown.primary_key) {
                continue;
            }
            const auto member =
                std::find_if(speakers.begin(), speakers.end(), [&](const Speaker& s) { return s.label == key; });
            if (member != speakers.end()) {
                primary.turns += member->turns;
                primary.talk_pct += member->talk_pct;
            }
        }
        kept.push_back(std::move(primary));
    }
    return kept;
}

std::vector<std::string> dedupe_turn_speakers(const std::vector<std::string>& keys, const PresentationTable& table) {
    std::vector<std::string> out;
    std::unordered_set<std::string_view> taken;
    for (const std::string& key : keys) {
        const auto found = table.find(key);
        const std::string_view primary = found == table.end() ? std::string_view(key) : found->second.primary_key;
        // The set compares primaries but the output takes the key as given: with "A" and "C" in
        // one group, the turn "C", "A" yields "C".
        if (taken.insert(primary).second) {
            out.push_back(key);
        }
    }
    return out;
}

}  // namespace halvet::speakers
