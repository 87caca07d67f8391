/*
 * Merges speakers that share a trimmed name into one group, so that its keys are all shown with
 * the key, name and colour of the group's primary member. `presentations` collects the groups, and
 * `present_group` orders each and writes its table entries; `group_members` and
 * `dedupe_turn_speakers` then read such a table. In both, a key absent from the table stands for
 * itself.
 */
#include "app/core/windows/shared/speaker_name_grouping.h"

#include "base/text.h"

#include <algorithm>
#include <map>
#include <unordered_set>
#include <utility>

namespace halvet::speaker_name_grouping {

namespace {

constexpr std::string_view kSelfKey = "我";

}  // namespace

// Compares length in code points before bytes, so "B" precedes "AA" although plain string order
// puts it after.
bool group_order_less(std::string_view a, std::string_view b) {
    const std::size_t a_chars = text::code_point_count(a);
    const std::size_t b_chars = text::code_point_count(b);
    if (a_chars != b_chars) {
        return a_chars < b_chars;
    }
    return a < b;
}

void present_group(PresentationTable& table, std::vector<GroupMember> group) {
    if (group.empty()) {
        return;
    }
    std::stable_sort(group.begin(), group.end(),
                     [](const GroupMember& a, const GroupMember& b) { return group_order_less(a.key, b.key); });
    // One list, primary first, is shared by the table entries of the whole group.
    auto keys = std::make_shared<std::vector<std::string>>();
    keys->reserve(group.size());
    for (const GroupMember& member : group) {
        keys->push_back(member.key);
    }
    const GroupMember& primary = group.front();
    const GroupPresentation presentation{primary.key, primary.name, primary.color, std::move(keys)};
    for (const GroupMember& member : group) {
        table.insert_or_assign(member.key, presentation);
    }
}

PresentationTable presentations(const std::vector<GroupMember>& members) {
    std::map<std::string, std::vector<GroupMember>, std::less<>> groups;
    std::vector<const GroupMember*> alone;
    for (const GroupMember& member : members) {
        const std::string_view name = text::trim(member.name);
        // The self key and unnamed speakers must not merge: two speakers with blank names would
        // otherwise become one group.
        if (member.key == kSelfKey || name.empty()) {
            alone.push_back(&member);
            continue;
        }
        auto found = groups.find(name);
        if (found == groups.end()) {
            found = groups.emplace(std::string(name), std::vector<GroupMember>{}).first;
        }
        found->second.push_back(member);
    }
    PresentationTable table;
    table.reserve(members.size());
    for (auto& [name, group] : groups) {
        present_group(table, std::move(group));
    }
    // Runs after the named groups, so a key listed both with and without a name ends up standing
    // alone.
    for (const GroupMember* member : alone) {
        present_group(table, {*member});
    }
    return table;
}

std::vector<std::string> group_members(const std::vector<GroupMember>& members, std::string_view key) {
    const PresentationTable table = presentations(members);
    if (auto found = table.find(std::string(key)); found != table.end() && found->second.member_keys) {
        return *found->second.member_keys;
    }
    return {std::string(key)};
}

std::vector<std::string> dedupe_turn_speakers(const std::vector<std::string>& keys, const PresentationTable& table) {
    std::vector<std::string> out;
    std::unordered_set<std::string_view> taken;
    for (const std::string& key : keys) {
        const auto found = table.find(key);
        const std::string_view primary = found == table.end() ? std::string_view(key) : found->second.primary_key;
        if (taken.insert(primary).second) {
            // Keeps the key as given, not the primary: with B and AA in one group, {AA, B} gives
            // {AA}.
            out.push_back(key);
        }
    }
    return out;
}

}  // namespace halvet::speaker_name_grouping
