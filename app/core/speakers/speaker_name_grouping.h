// Speakers that share a display name are shown as one speaker without being merged: each entry learns the group's
// primary entry (its key, name and colour) and the keys of all entries of its group.
//
//   auto table = speakers::presentations(speakers::live_members(map));
//   const GroupPresentation& shown = table.at("C");        // primary "A" when "A" and "C" share a name
//   auto keys = speakers::dedupe_turn_speakers(turn.shown_speakers, table);
//
// Group order: by the number of characters of the key, then by the key's bytes ("Z" before "AA"); the first entry
// of a group is its primary.
//
// Thread rule: pure functions over copies; any thread.
#pragma once

#include "app/core/view_model/session.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace halvet {
struct SpeakerInfo;
class SpeakerMap;
}  // namespace halvet

namespace halvet::speakers {

// One speaker entry as the grouping sees it.
struct GroupMember {
    std::string key;   // the label ("A", "AA", "我")
    std::string name;  // the resolved display name
    std::uint32_t color = 0;

    friend bool operator==(const GroupMember&, const GroupMember&) = default;
};

// How one entry is shown: its group's primary entry and every key of the group, in group order. All presentations
// of one group share one key list.
struct GroupPresentation {
    std::string primary_key;
    std::string name;
    std::uint32_t color = 0;
    std::shared_ptr<const std::vector<std::string>> member_keys;

    std::size_t member_count() const { return member_keys ? member_keys->size() : 0; }
};

// Entry key -> presentation.
using PresentationTable = std::unordered_map<std::string, GroupPresentation>;

// True when `a` comes before `b` in group order.
bool group_order_less(std::string_view a, std::string_view b);

// The grouping step: sorts one non-empty group into group order and enters its presentation under every member's
// key, replacing what the table held there. An empty group changes nothing.
void present_group(PresentationTable& table, std::vector<GroupMember> group);

// The entry's label, its display name resolved for the microphone flag ("mic-" ids) and its colour.
GroupMember live_member(std::string_view speaker_id, const SpeakerInfo& info);
// Every entry of the map in its display order.
std::vector<GroupMember> live_members(const SpeakerMap& map);
// One member per view model, in order.
std::vector<GroupMember> roster_members(const std::vector<Speaker>& speakers);

// Groups by trimmed name; "我" and entries with a blank name stand alone.
PresentationTable presentations(const std::vector<GroupMember>& members);

// The keys of `key`'s group, or `key` alone when no member has it.
std::vector<std::string> group_members(const std::vector<GroupMember>& members, std::string_view key);

// One view model per name group (the primary's, with the group's turns and talk share added); others keep order.
std::vector<Speaker> collapse_roster(const std::vector<Speaker>& speakers);

// A turn's keys with at most one key per name group: the first that occurs, as given.
std::vector<std::string> dedupe_turn_speakers(const std::vector<std::string>& keys, const PresentationTable& table);

}  // namespace halvet::speakers
