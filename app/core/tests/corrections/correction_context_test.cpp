// The identity suggestions a row's menu offers and the correction context each view builds for a row.
#include "app/core/corrections/correction_context.h"

#include "app/core/i18n/i18n.h"
#include "app/core/view_model/speaker_labels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace halvet {
namespace {

// Checks which person a speaker's menu suggests and what context the live and the saved view build
// for a row. The suggestion test feeds revisions, a speaker map, person names and disowned ids to
// identity_suggestion_menu_items and compares the result by label. The context tests build their
// inputs once, from the map and override layer when live and from the roster and layer when saved,
// then ask for the context of single rows. Both views return no context for the user's own row.
// The context tests set the locale first, since the names they expect are in English.
IdentitySuggestionRevision revision(std::vector<std::tuple<std::string, std::int64_t, float>> suggestions) {
    IdentitySuggestionRevision r;
    for (auto& [speaker, person, similarity] : suggestions) {
        r.suggestions.push_back({.person_id = person, .speaker_id = speaker, .similarity = similarity});
    }
    return r;
}

TEST(IdentitySuggestionMenuItems, OneMostSimilarPersonPerSpeaker) {
    SpeakerMap map;
    map.insert("spk-a", {.label = "A"});
    map.insert("spk-b", {.label = "B"});
    // C is already linked to person 9, so the 0.9 match with person 7 in the third case gives it
    // no item.
    map.insert("spk-c", {.person_id = 9, .label = "C"});
    // Makes spk-old an id merged into spk-b. A suggestion still filed under spk-old is dropped,
    // not passed on to B: otherwise the third case would give B person 8.
    map.merge_reporting("spk-old", "spk-b");
    // Person 42 has no name here, so a suggestion of 42 is skipped although B could take one.
    const std::map<std::int64_t, std::string> persons = {{3, "Cho"}, {5, "Eve"}, {7, "Gus"}, {8, "Hal"}};
    // A plain greater-than is false for NaN and would keep person 3 at 0.99; the expected winner
    // is person 8, so the ordering must place NaN explicitly.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        // One entry per channel, where nullopt is a channel without a revision and must not end
        // the search: the first case finds its winner behind one.
        std::vector<std::optional<IdentitySuggestionRevision>> revisions;
        std::set<std::int64_t> disowned;
        std::map<std::string, std::int64_t> expected;  // label -> person
    };
    const std::vector<Case> cases = {
        {"the more similar wins, across channels",
         {revision({{"spk-a", 5, 0.8f}}), std::nullopt, revision({{"spk-a", 7, 0.9f}})},
         {},
         {{"A", 7}}},
        {"a tie goes to the lower id", {revision({{"spk-a", 7, 0.8f}, {"spk-a", 3, 0.8f}})}, {}, {{"A", 3}}},
        {"disowned, linked, unnamed and merged-away ids are skipped",
         {revision({{"spk-a", 5, 0.9f}, {"spk-c", 7, 0.9f}, {"spk-b", 42, 0.9f}, {"spk-old", 8, 0.9f}})},
         {5},
         {}},
        {"NaN sorts above every number", {revision({{"spk-b", 3, 0.99f}, {"spk-b", 8, nan}})}, {}, {{"B", 8}}},
    };
    for (const Case& c : cases) {
        auto items = identity_suggestion_menu_items(c.revisions, map, persons, c.disowned);
        std::map<std::string, std::int64_t> got;
        for (const auto& [label, item] : items) {
            got[label] = item.person_id;
            EXPECT_EQ(item.person_name, persons.at(item.person_id)) << c.name;
        }
        EXPECT_EQ(got, c.expected) << c.name;
    }
    // An empty map gives no label to file the item under, and an empty name list gives nothing to
    // show; either one alone empties the result.
    EXPECT_TRUE(identity_suggestion_menu_items({revision({{"spk-a", 5, 0.9f}})}, SpeakerMap{}, persons, {}).empty());
    EXPECT_TRUE(identity_suggestion_menu_items({revision({{"spk-a", 5, 0.9f}})}, map, {}, {}).empty());
}

Turn row(std::uint32_t seq, std::string speaker, Role role = Role::Peer) {
    Turn t;
    t.seq = seq;
    t.speaker = std::move(speaker);
    t.role = role;
    return t;
}

TEST(CorrectionContext, LiveRowsOfferEveryOtherSpeakerInDisplayOrder) {
    i18n::set_locale("en-US");
    SpeakerMap map;
    map.insert("spk-b", {.label = "B", .display_name = "Host"});
    map.insert("spk-a", {.person_id = 4, .label = "A"});
    map.insert("me", {.label = "我"});
    map.insert("mic-spk-c", {.label = "C"});
    SpeakerOverrideLayer layer;
    // Both records are for source turn 2. The override flag goes by turn and not by speaker, so
    // row 2 has it and row 3 does not.
    layer.record_automatic({TranscriptSegmentation::Source, 2}, "A", 1, "x");
    ASSERT_TRUE(layer.record_manual({TranscriptSegmentation::Source, 2}, "B", 1, "user-speaker-correction", "op"));
    const auto inputs = LiveContextInputs::of(map, layer, {{"B", {"Bo", 12, 0.7f}}});

    auto b = live_correction_context(inputs, row(2, "B"));
    ASSERT_TRUE(b);
    // The map was filled in the order B, A, own, C, yet the targets come out as A, C. The row's
    // own speaker and the user are left out.
    EXPECT_EQ(b->targets, (std::vector<std::pair<std::string, std::string>>{{"A", "Speaker A"}, {"C", "On-site C"}}));
    EXPECT_TRUE(b->has_display_name);
    EXPECT_FALSE(b->has_person_link);
    EXPECT_TRUE(b->has_manual_override);
    EXPECT_EQ(b->identity_suggestion, (IdentitySuggestionMenuItem{"Bo", 12, 0.7f}));

    auto a = live_correction_context(inputs, row(3, "A"));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->targets.front(), (std::pair<std::string, std::string>{"B", "Host"}));
    EXPECT_TRUE(a->has_person_link);
    EXPECT_FALSE(a->has_manual_override);
    EXPECT_FALSE(a->identity_suggestion);
    EXPECT_FALSE(live_correction_context(inputs, row(4, "我", Role::Me)));
}

TEST(CorrectionContext, SavedRowsOfferRosterSpeakersByKeyAndNeverASuggestion) {
    i18n::set_locale("en-US");
    std::vector<Speaker> roster = {
        {.label = "C", .name = "发言人 C"},
        {.label = "AA", .name = "Ann", .person_id = 2},
        {.label = "我", .name = "我", .role = Role::Me},
        {.label = "B", .name = ""},
    };
    SpeakerOverrideLayer layer;
    const auto inputs = SavedContextInputs::of(roster, layer);
    auto c = saved_correction_context(inputs, row(1, "C"));
    ASSERT_TRUE(c);
    // Key order, not roster order: AA sorts before B though the roster starts with C. B has no
    // name stored, so its default one is offered.
    EXPECT_EQ(c->targets, (std::vector<std::pair<std::string, std::string>>{{"AA", "Ann"}, {"B", "Speaker B"}}));
    EXPECT_FALSE(c->has_display_name);  // its name is the default label
    EXPECT_FALSE(c->identity_suggestion);
    auto aa = saved_correction_context(inputs, row(2, "AA"));
    EXPECT_TRUE(aa->has_display_name);
    EXPECT_TRUE(aa->has_person_link);
    EXPECT_FALSE(saved_correction_context(inputs, row(3, "我", Role::Me)));
}

}  // namespace
}  // namespace halvet
