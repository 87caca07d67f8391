/*
 * Checks the map from speaker ids to their label, colour, name and person link. Merging removes
 * one entry and leaves a redirect to the surviving one, which later calls such as ensure and the
 * renames follow, while find looks up the exact id. Undoing a merge needs what the caller kept
 * from before it: the removed entry and the list of redirects that the merge reported as moved.
 * The tests also cover label reuse, the rules for automatic and user names, and split speakers.
 */
#include "app/core/view_model/speaker_map.h"

#include "app/core/view_model/speaker_labels.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvet {

// Writes redirects directly, past merge_reporting, which resolves its target first. That is how
// the tests get cycles and chains of a chosen length.
struct SpeakerMapTestAccess {
    static void redirect(SpeakerMap& map, std::string from, std::string to) {
        map.m_redirects.insert_or_assign(std::move(from), std::move(to));
    }
};

namespace {

using windows::shared::kSpeakerPalette;

// A map with an entry per label, under the id "id-{label}".
SpeakerMap with_labels(const std::vector<std::string>& labels) {
    SpeakerMap map;
    for (const std::string& label : labels)
        map.insert("id-" + label, SpeakerInfo{.label = label});
    return map;
}

// Keeps the order of the entries, so the tests can check sorting as well as content.
std::vector<std::string> labels_of(const std::vector<SpeakerMapEntry>& entries) {
    std::vector<std::string> labels;
    for (const auto& entry : entries)
        labels.push_back(entry.info.label);
    return labels;
}

std::vector<std::string> ids_of(const std::vector<SpeakerMapEntry>& entries) {
    std::vector<std::string> ids;
    for (const auto& entry : entries)
        ids.push_back(entry.id);
    return ids;
}

TEST(SpeakerMapTest, NextLabelTakesTheFirstFreeOneOfTheOrder) {
    std::vector<std::string> one_letter;
    for (char c = 'A'; c <= 'Z'; ++c)
        one_letter.emplace_back(1, c);
    std::vector<std::string> all;
    // All 26 + 26 * 26 = 702 labels. With these taken, next_label falls back to "?" instead of
    // returning nothing.
    for (std::size_t i = 0; i < windows::shared::kSpeakerLabelCount; ++i)
        all.push_back(windows::shared::speaker_label_at(i));

    struct Case {
        const char* name;
        std::vector<std::string> taken;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"empty map", {}, "A"},        {"B is free although AA is taken", {"A", "AA"}, "B"},
        {"after Z", one_letter, "AA"}, {"labels of another form block nothing", {"我", "?", "a", "AAA"}, "A"},
        {"all 702 taken", all, "?"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(with_labels(c.taken).next_label(), c.expected) << c.name;
}

TEST(SpeakerMapTest, EnsureCreatesOnceWithPaletteColoursInCreationOrder) {
    SpeakerMap map;
    // Keeps each returned entry, so that labels and colours can be checked in the order of
    // creation.
    std::vector<SpeakerInfo> created;
    for (int i = 0; i < 9; ++i)
        created.push_back(map.ensure("speaker-" + std::to_string(i), kSpeakerPalette));

    EXPECT_EQ(created[0].label, "A");
    EXPECT_EQ(created[8].label, "I");
    EXPECT_EQ(created[7].color, kSpeakerPalette[7]);
    EXPECT_EQ(created[8].color, kSpeakerPalette[0]);  // the ninth wraps
    EXPECT_EQ(created[0], (SpeakerInfo{.label = "A", .color = kSpeakerPalette[0]}));

    // Known ids, directly or through a merge, return the surviving entry and create nothing.
    map.merge_reporting("speaker-1", "speaker-0");
    EXPECT_EQ(map.ensure("speaker-1", kSpeakerPalette).label, "A");
    EXPECT_EQ(map.ensure("speaker-0", kSpeakerPalette).label, "A");
    // Nine speakers were created and the merge removed one, so a size of 8 shows that the two
    // ensure calls added nothing.
    EXPECT_EQ(map.size(), 8u);
    // The merged id has only a redirect, which find does not follow.
    EXPECT_EQ(map.find("speaker-1"), nullptr);
}

// Following redirects stops after 16 steps, so a cycle cannot hang it. Merging ids that have no
// entry still records the redirect, and an id without a redirect resolves to itself.
TEST(SpeakerMapTest, ResolveFollowsRedirectsAndEndsOnCyclesAndLongChains) {
    SpeakerMap map;
    map.merge_reporting("a", "b");
    map.merge_reporting("c", "a");  // lands on b, since a resolves to b
    EXPECT_EQ(map.resolve("a"), "b");
    EXPECT_EQ(map.resolve("c"), "b");
    EXPECT_EQ(map.resolve("unknown"), "unknown");

    SpeakerMap cycle;
    SpeakerMapTestAccess::redirect(cycle, "a", "b");
    SpeakerMapTestAccess::redirect(cycle, "b", "a");
    SpeakerMapTestAccess::redirect(cycle, "s", "s");
    EXPECT_EQ(cycle.resolve("a"), "a");  // 16 steps, an even number
    EXPECT_EQ(cycle.resolve("b"), "b");
    EXPECT_EQ(cycle.resolve("s"), "s");

    SpeakerMap chain;
    for (int i = 0; i < 20; ++i)
        SpeakerMapTestAccess::redirect(chain, "n" + std::to_string(i), "n" + std::to_string(i + 1));
    // The 16 steps end at n16, short of the chain's end. From n10 the end is only 10 steps away,
    // so n20 is reached.
    EXPECT_EQ(chain.resolve("n0"), "n16");
    EXPECT_EQ(chain.resolve("n10"), "n20");
}

// Both ids are resolved before they are compared. Otherwise merging "a" into its own alias "b"
// would remove the only entry.
TEST(SpeakerMapTest, MergeIntoItselfChangesNothing) {
    SpeakerMap map;
    map.ensure("a", kSpeakerPalette);
    map.merge_reporting("b", "a");
    const auto before = map.entries_sorted();

    EXPECT_TRUE(map.merge_reporting("a", "a").empty());
    EXPECT_TRUE(map.merge_reporting("a", "b").empty());  // b resolves to a
    EXPECT_EQ(map.entries_sorted(), before);
    EXPECT_EQ(map.resolve("b"), "a");
}

TEST(SpeakerMapTest, MergeReportsMovedRedirectsAndUnmergePutsThemBack) {
    SpeakerMap map;
    // Kept from before the merges, because merging removes the entry and unmerge has to put it
    // back.
    const SpeakerInfo a = map.ensure("A-id", kSpeakerPalette);
    map.ensure("B-id", kSpeakerPalette);
    const SpeakerInfo c = map.ensure("C-id", kSpeakerPalette);

    EXPECT_TRUE(map.merge_reporting("C-id", "A-id").empty());
    // C-id pointed at A-id, so this merge turns it to B-id and reports it. Without that list,
    // unmerge could not tell C-id from ids that belonged to B-id all along.
    const std::vector<std::string> moved = map.merge_reporting("A-id", "B-id");
    EXPECT_EQ(moved, std::vector<std::string>{"C-id"});
    EXPECT_EQ(map.resolve("C-id"), "B-id");
    EXPECT_EQ(map.find("A-id"), nullptr);

    // Returns the label that the restored speaker ends up with, here its old one, since nobody
    // took it in between.
    EXPECT_EQ(map.unmerge("A-id", "B-id", a, moved), "A");
    EXPECT_EQ(map.resolve("A-id"), "A-id");
    EXPECT_EQ(map.resolve("C-id"), "A-id");
    ASSERT_NE(map.find("A-id"), nullptr);
    EXPECT_EQ(*map.find("A-id"), a);
    // C-id is an alias of A-id again, not a speaker of its own: only the merge of A-id was undone.
    EXPECT_EQ(map.find("C-id"), nullptr);
    (void)c;
}

TEST(SpeakerMapTest, UnmergeGivesAFreshLabelWhenItsLabelWasReused) {
    SpeakerMap map;
    map.ensure("x", kSpeakerPalette);                        // A
    const SpeakerInfo y = map.ensure("y", kSpeakerPalette);  // B
    const auto moved = map.merge_reporting("y", "x");
    const SpeakerInfo z = map.ensure("z", kSpeakerPalette);  // B again, now free
    ASSERT_EQ(z.label, "B");

    // While y was merged, z took its label B. A and B are now in use, so y comes back as C, the
    // first free label, but keeps its colour.
    EXPECT_EQ(map.unmerge("y", "x", y, moved), "C");
    EXPECT_EQ(map.find("y")->label, "C");
    EXPECT_EQ(map.find("y")->color, y.color);
    EXPECT_EQ(map.resolve("y"), "y");
}

// A blank automatic name clears both the name and the person link. A blank name from the user
// clears only the name, keeps the link and still counts as set by the user.
TEST(SpeakerMapTest, AutomaticAndUserRenamesDifferOnBlankNames) {
    // Speaker "s" linked to person 7, with the alias "old", so that each case also goes through a
    // redirect.
    auto linked = [] {
        SpeakerMap map;
        map.ensure("s", kSpeakerPalette);
        map.merge_reporting("old", "s");
        map.confirm_identity_suggestion("s", 7, std::nullopt);
        return map;
    };
    struct Case {
        const char* name;
        bool by_user;
        std::optional<std::string> given;
        std::optional<std::string> display_name;
        std::optional<std::int64_t> person;
        bool user_set;
    };
    // A name that is not blank is stored as given, with its outer spaces. A tab and the wide space
    // U+3000 count as blank too.
    const std::vector<Case> cases = {
        {"automatic name", false, "  Ana ", "  Ana ", 7, false},
        {"automatic blank drops name and link", false, " \t", std::nullopt, std::nullopt, false},
        {"automatic none drops name and link", false, std::nullopt, std::nullopt, std::nullopt, false},
        {"user name", true, "Ana", "Ana", 7, true},
        {"user blank drops only the name", true, "\u3000", std::nullopt, 7, true},
    };
    for (const Case& c : cases) {
        SpeakerMap map = linked();
        // Gives the speaker a name first, so that the blank cases have something to clear.
        map.rename("old", "Before");
        if (c.by_user)
            map.rename_display("old", c.given);  // through the redirect
        else
            map.rename("old", c.given);
        const SpeakerInfo* info = map.find("s");
        ASSERT_NE(info, nullptr) << c.name;
        EXPECT_EQ(info->display_name, c.display_name) << c.name;
        EXPECT_EQ(info->person_id, c.person) << c.name;
        EXPECT_EQ(info->display_name_user_set, c.user_set) << c.name;
    }

    // Renaming an unknown id must not create an entry.
    SpeakerMap map;
    map.rename("nobody", "Ana");
    map.rename_display("nobody", "Ana");
    EXPECT_TRUE(map.empty());
}

TEST(SpeakerMapTest, ConfirmingAnIdentityLinksAndNamesUnlessTheUserNamedIt) {
    SpeakerMap map;
    // An unknown speaker is refused and nothing is created for it.
    EXPECT_FALSE(map.confirm_identity_suggestion("s", 7, "Ana"));
    EXPECT_EQ(map.person_link("s"), std::nullopt);

    map.ensure("s", kSpeakerPalette);
    // Raised beforehand, so that the confirmation starts from an open suggestion.
    map.find("s")->identity_suggested = true;
    ASSERT_TRUE(map.confirm_identity_suggestion("s", 7, "Ana"));
    EXPECT_EQ(map.find("s")->display_name, "Ana");
    // A confirmed name counts as set by the user, unlike one from an automatic rename.
    EXPECT_TRUE(map.find("s")->display_name_user_set);
    EXPECT_EQ(map.person_link("s"), (PersonLink{7, false}));

    map.ensure("t", kSpeakerPalette);
    map.rename_display("t", "Mine");
    map.find("t")->identity_suggested = true;
    ASSERT_TRUE(map.confirm_identity_suggestion("t", 9, "Ana"));
    // The user's own name wins over the person's, but the link to person 9 is made all the same.
    EXPECT_EQ(map.find("t")->display_name, "Mine");
    EXPECT_EQ(map.person_link("t"), (PersonLink{9, false}));

    map.ensure("u", kSpeakerPalette);
    ASSERT_TRUE(map.confirm_identity_suggestion("u", 3, " "));  // a blank person name leaves the name alone
    EXPECT_EQ(map.find("u")->display_name, std::nullopt);
    EXPECT_FALSE(map.find("u")->display_name_user_set);
}

TEST(SpeakerMapTest, DisplayOrderIsByLabelBytes) {
    SpeakerMap map = with_labels({"B", "AA", "?", "我", "A", "Z"});
    // "?" comes before the capitals in ASCII, "AA" falls between "A" and "B", and the UTF-8 bytes
    // of "我" are above all ASCII ones. It is not the order in which labels are handed out, where Z
    // comes before AA.
    EXPECT_EQ(labels_of(map.entries_sorted()), (std::vector<std::string>{"?", "A", "AA", "B", "Z", "我"}));
}

// The split list takes only speakers whose id has the split form and who carry a provenance.
TEST(SpeakerMapTest, SplitSpeakersNeedTheSplitIdAndAProvenance) {
    SpeakerMap map;
    map.ensure("speaker-0", kSpeakerPalette);
    const auto [mic_id, mic_label] =
        map.add_split_speaker("Ana", Provenance::automatic("hello there", "mic-speaker-1"), kSpeakerPalette, true);
    EXPECT_EQ(mic_id, "mic-split-0");
    EXPECT_EQ(mic_label, "B");
    // Numbers are counted separately for each prefix, so this is split-0 although mic-split-0
    // exists. The blank name is dropped.
    const auto [plain_id, plain_label] = map.add_split_speaker(" ", std::nullopt, kSpeakerPalette, false);
    EXPECT_EQ(plain_id, "split-0");
    const auto [next_id, next_label] =
        map.add_split_speaker(std::nullopt, Provenance::manual(), kSpeakerPalette, false);
    EXPECT_EQ(next_id, "split-1");
    // Has a provenance, so only the wrong start of its id keeps it off the list.
    map.insert("xsplit-1", SpeakerInfo{.label = "E", .provenance = Provenance::manual()});

    // split-0 is absent because it was added without a provenance.
    EXPECT_EQ(ids_of(map.split_speakers()), (std::vector<std::string>{"mic-split-0", "split-1"}));

    const SpeakerInfo& added = *map.find("mic-split-0");
    EXPECT_EQ(added.display_name, "Ana");
    // The name came with the split, so it does not count as chosen by the user.
    EXPECT_FALSE(added.display_name_user_set);
    EXPECT_EQ(added.color, kSpeakerPalette[1]);
    EXPECT_EQ(map.find("split-0")->display_name, std::nullopt);
    EXPECT_EQ(map.find("split-0")->color, kSpeakerPalette[2]);

    // Clearing a provenance works on the exact id only, and drops the speaker from the split list.
    map.merge_reporting("alias", "split-1");
    map.clear_provenance("alias");
    EXPECT_TRUE(map.find("split-1")->provenance.has_value());
    map.clear_provenance("split-1");
    EXPECT_EQ(ids_of(map.split_speakers()), std::vector<std::string>{"mic-split-0"});
}

// If the redirect survived, "b" would still resolve to the removed "a". With everything gone,
// labels start at A again.
TEST(SpeakerMapTest, ClearEmptiesEntriesAndRedirects) {
    SpeakerMap map;
    map.ensure("a", kSpeakerPalette);
    map.merge_reporting("b", "a");
    map.clear();
    EXPECT_TRUE(map.empty());
    EXPECT_EQ(map.resolve("b"), "b");
    EXPECT_EQ(map.ensure("b", kSpeakerPalette).label, "A");
}

// Inserting under a known id replaces the whole entry, label included. Removing tells whether
// there was an entry, so the second call returns false.
TEST(SpeakerMapTest, PlainInsertReplacesAndRemoveReports) {
    SpeakerMap map;
    map.insert("s", SpeakerInfo{.label = "A"});
    map.insert("s", SpeakerInfo{.label = "C", .display_name = "Ana"});
    EXPECT_EQ(map.size(), 1u);
    EXPECT_EQ(map.find("s")->label, "C");
    EXPECT_TRUE(map.remove("s"));
    EXPECT_FALSE(map.remove("s"));
}

}  // namespace
}  // namespace halvet
