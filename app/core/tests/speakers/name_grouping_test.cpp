/*
 * Checks how speakers who share a display name are presented as one person: the trimmed name forms
 * the group, the shortest key leads it, and each key of the group leads to the same presentation.
 * Hand-written members go through presentations and present_group, then through what builds on the
 * result: looking up a group, dropping repeated speakers of a turn, and folding a roster. The last
 * test starts one step earlier, where live_members and roster_members resolve the names that
 * grouping compares, so it sets the locale first.
 */
#include "app/core/i18n/i18n.h"
#include "app/core/speakers/speaker_name_grouping.h"
#include "app/core/tests/i18n/test_support.h"
#include "app/core/view_model/speaker_labels.h"
#include "app/core/view_model/speaker_map.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvet::speakers {
namespace {

using Keys = std::vector<std::string>;

struct Shown {
    std::string primary;
    std::string name;
    std::uint32_t color = 0;
    Keys members;
    friend bool operator==(const Shown&, const Shown&) = default;
};

// Follows member_keys and copies the list, so comparing two Shown values compares the keys
// themselves. Whether a group shares one list needs its own check on member_keys.
Shown shown(const PresentationTable& table, const std::string& key) {
    const GroupPresentation& p = table.at(key);
    return {p.primary_key, p.name, p.color, *p.member_keys};
}

TEST(SpeakerNameGrouping, GroupsByTrimmedNameWithTheShortestKeyFirst) {
    const std::vector<GroupMember> members = {
        {"C", "Ana", 3}, {"AA", " Ana ", 27}, {"B", "Ana", 2},
        {"D", "Dan", 4}, {"我", "Ana", 9},  // the user's own entry never joins a group
        {"E", "  ", 5},                     // a blank name stands alone
        {"F", "", 6},
    };
    const PresentationTable table = presentations(members);
    // Keys are ordered by length before text: B and C have one character and AA has two, so B
    // leads. The group takes its primary's color, here 2.
    const Shown ana{"B", "Ana", 2, {"B", "C", "AA"}};
    EXPECT_EQ(shown(table, "B"), ana);
    EXPECT_EQ(shown(table, "C"), ana);
    EXPECT_EQ(shown(table, "AA"), ana);
    EXPECT_EQ(shown(table, "D"), (Shown{"D", "Dan", 4, {"D"}}));
    EXPECT_EQ(shown(table, "我"), (Shown{"我", "Ana", 9, {"我"}}));
    // Blank names keep their spaces: trimming decides the grouping, not the text shown. E and F
    // both trim to nothing and still stay apart.
    EXPECT_EQ(shown(table, "E"), (Shown{"E", "  ", 5, {"E"}}));
    EXPECT_EQ(shown(table, "F"), (Shown{"F", "", 6, {"F"}}));
    // The table has one entry per member, not per group: seven members give seven entries.
    EXPECT_EQ(table.size(), members.size());
    // Every presentation of a group refers to one key list.
    EXPECT_EQ(table.at("B").member_keys, table.at("AA").member_keys);
    EXPECT_EQ(table.at("C").member_count(), 3u);
}

TEST(SpeakerNameGrouping, GroupingStepSortsAndReplacesEarlierEntries) {
    PresentationTable table;
    present_group(table, {});
    EXPECT_TRUE(table.empty());
    present_group(table, {{"Z", "Zoe", 1}});
    // Z already has an entry as Zoe, which this call must overwrite. The members arrive unsorted;
    // Z is shorter than AA, so Z leads and its color 3 is used for both.
    present_group(table, {{"AA", "Ann", 2}, {"Z", "Ann", 3}});
    EXPECT_EQ(shown(table, "Z"), (Shown{"Z", "Ann", 3, {"Z", "AA"}}));
    EXPECT_EQ(shown(table, "AA"), (Shown{"Z", "Ann", 3, {"Z", "AA"}}));
}

TEST(SpeakerNameGrouping, GroupMembersAndTurnDeduplication) {
    const std::vector<GroupMember> members = {{"A", "Ana", 1}, {"B", "Bo", 2}, {"C", "Ana", 3}};
    EXPECT_EQ(group_members(members, "C"), (Keys{"A", "C"}));
    EXPECT_EQ(group_members(members, "B"), (Keys{"B"}));
    EXPECT_EQ(group_members(members, "Q"), (Keys{"Q"}));

    const PresentationTable table = presentations(members);
    struct Case {
        Keys turn;
        Keys shown;
    };
    // The first key spoken from a group stays as it is and is not replaced by the primary: C, A
    // gives C although A leads the group. In A, B, C the last key drops out because A already
    // stands for Ana.
    const std::vector<Case> cases = {
        {{"C", "A"}, {"C"}},
        {{"A", "B", "C"}, {"A", "B"}},
        {{"Q", "Q", "B"}, {"Q", "B"}},  // keys without a presentation stand for themselves
        {{}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dedupe_turn_speakers(c.turn, table), c.shown);
    }
}

Speaker speaker(std::string label, std::string name, std::uint32_t turns, float talk, std::uint32_t color = 0) {
    Speaker s;
    s.label = std::move(label);
    s.name = std::move(name);
    s.turns = turns;
    s.talk_pct = talk;
    s.color = color;
    return s;
}

TEST(SpeakerNameGrouping, CollapseRosterFoldsEachGroupIntoItsPrimary) {
    const std::vector<Speaker> roster = {speaker("C", "Ana", 2, 0.2f), speaker("B", "Bo", 5, 0.5f),
                                         speaker("A", "Ana", 3, 0.3f)};
    // The folded row stands where A stood, after Bo, not at C's earlier place. Its turns are 2 + 3
    // = 5 and its talk share 0.2 + 0.3 = 0.5.
    const std::vector<Speaker> collapsed = collapse_roster(roster);
    ASSERT_EQ(collapsed.size(), 2u);
    EXPECT_EQ(collapsed[0], roster[1]);
    EXPECT_EQ(collapsed[1].label, "A");
    EXPECT_EQ(collapsed[1].turns, 5u);
    EXPECT_FLOAT_EQ(collapsed[1].talk_pct, 0.5f);

    const std::vector<Speaker> distinct = {speaker("B", "Bo", 1, 0.1f), speaker("A", "Ana", 2, 0.2f)};
    EXPECT_EQ(collapse_roster(distinct), distinct);
    EXPECT_TRUE(collapse_roster({}).empty());
}

using SpeakerNameGroupingLocale = i18n::testing::LocaleTest;

TEST_F(SpeakerNameGroupingLocale, MembersUseTheResolvedDisplayName) {
    i18n::set_locale("en-US");
    SpeakerMap map;
    map.ensure("s0", windows::shared::kSpeakerPalette);
    map.ensure("s1", windows::shared::kSpeakerPalette);
    map.ensure("mic-0", windows::shared::kSpeakerPalette);
    map.rename_display("s0", "Ana");
    map.rename_display("s1", " 发言人 B ");  // the automatic name reads as no name

    const std::vector<GroupMember> live = live_members(map);
    // Keys and palette indexes follow the order of the ensure calls. The Chinese automatic name of
    // s1, spaces and all, gives way to the name in the current locale.
    const std::vector<GroupMember> expected = {
        {"A", "Ana", windows::shared::speaker_palette_color(0)},
        {"B", "Speaker B", windows::shared::speaker_palette_color(1)},
        {"C", "On-site C", windows::shared::speaker_palette_color(2)},
    };
    EXPECT_EQ(live, expected);

    Speaker me = speaker("我", "", 1, 1.0f, 7);
    Speaker mic = speaker("D", "", 1, 0.0f, 8);
    mic.is_mic = true;
    EXPECT_EQ(roster_members({me, mic}), (std::vector<GroupMember>{{"我", "Me", 7}, {"D", "On-site D", 8}}));
}

}  // namespace
}  // namespace halvet::speakers
