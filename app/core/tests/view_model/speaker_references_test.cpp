/*
 * Checks four lookups behind speaker labelling: picking the next unused label, turning a reference
 * into a label, filtering proposed names, and finding a run of turns. A reference may be a label
 * such as "A" or a display name such as "Cy", and it resolves only when exactly one label fits.
 * The name filter follows the same rule, so the ambiguous references of the second test are also
 * the dropped ones of the third. The tests share no state; each builds its own maps or turns and
 * compares whole results.
 */
#include "app/core/view_model/speaker_labels.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace halvet::windows::shared {
namespace {

std::vector<Speaker> labelled(std::initializer_list<std::string> labels) {
    std::vector<Speaker> speakers;
    for (const std::string& label : labels) {
        speakers.push_back(Speaker{.label = label});
    }
    return speakers;
}

TEST(SpeakerReferences, NextFreeLabel) {
    std::vector<Speaker> all;
    for (std::size_t i = 0; i < kSpeakerLabelCount; ++i) {
        all.push_back(Speaker{.label = speaker_label_at(i)});
    }
    // The first 26 labels are the single letters, so with all of them taken the sequence goes on
    // with "AA".
    std::vector<Speaker> one_letter(all.begin(), all.begin() + 26);
    EXPECT_EQ(next_free_label({}), "A");
    EXPECT_EQ(next_free_label(labelled({"A", "C"})), "B");
    // Labels outside the sequence use up no place in it, so "A" is still free here.
    EXPECT_EQ(next_free_label(labelled({"我", "?"})), "A");
    EXPECT_EQ(next_free_label(one_letter), "AA");
    // With the whole sequence in use there is nothing left to hand out, and "?" comes back instead
    // of a repeated label.
    EXPECT_EQ(next_free_label(all), "?");
}

TEST(SpeakerReferences, ResolvesALabelOrAUniqueDisplayName) {
    const std::map<std::string, std::string> twins = {{"A", "Ana"}, {"B", "Ana"}, {"C", "Cy"}};
    const std::map<std::string, std::string> crossed = {{"A", "B"}, {"B", "Bo"}};
    struct Case {
        // The expected pair is the label, if one was found, and a flag for an ambiguous reference.
        // "Ana" names both A and B, giving no label and true; "Bob" fits nobody, giving no label
        // and false.
        const std::map<std::string, std::string>* names;
        std::string reference;
        SplitSpeakerLabel expected;
    };
    // A label counts only if it is a key of the map, so with no names even "A" stays unresolved.
    const std::map<std::string, std::string> none;
    const std::vector<Case> cases = {
        {&twins, "Ana", {std::nullopt, true}},
        {&twins, "A", {"A", false}},
        {&twins, "Cy", {"C", false}},
        {&twins, "Bob", {std::nullopt, false}},
        // A label that is also another label's name.
        {&crossed, "B", {std::nullopt, true}},
        {&crossed, "Bo", {"B", false}},
        {&none, "A", {std::nullopt, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reference);
        EXPECT_EQ(resolve_split_speaker_label(*c.names, c.reference), c.expected);
    }
}

TEST(SpeakerReferences, SurvivingNamesDropUnresolvedAndExcludedSpeakers) {
    // D has an empty name but is still a known label, so a proposal for "D" survives.
    const std::map<std::string, std::string> names = {{"A", "Ana"}, {"B", "Ana"}, {"C", "Cy"}, {"D", ""}};
    const std::vector<std::pair<std::string, std::string>> proposals = {
        {"Ana", "Anna"},                  // ambiguous
        {"C", "Cyril"},                   // excluded below
        {"Cy", "Cyrus"},                  // resolves to C too
        {"D", "Dora"},   {"Zed", "Zed"},  // unknown
        {"A", "Anja"},
    };
    // Survivors keep the order and the wording of the proposals: "Cy" stays "Cy" and is not
    // rewritten to the label C, and two proposals for one speaker both remain.
    EXPECT_EQ(surviving_speaker_names(proposals, names, {}),
              (std::vector<std::pair<std::string, std::string>>{
                  {"C", "Cyril"}, {"Cy", "Cyrus"}, {"D", "Dora"}, {"A", "Anja"}}));
    // Exclusion works on the resolved label, so excluding C removes the "C" and the "Cy" proposal
    // alike.
    EXPECT_EQ(surviving_speaker_names(proposals, names, {"C", "D"}),
              (std::vector<std::pair<std::string, std::string>>{{"A", "Anja"}}));
}

TEST(SpeakerReferences, RunTimeRangeTakesTheRunFromItsStart) {
    const std::vector<RunTurn> turns = {
        {1, 40, "A"}, {2, 10, "A"}, {3, 55, "B"}, {4, 70, "A"}, {5, 80, "A"},
    };
    struct Case {
        std::string label;
        std::int64_t start;
        std::optional<RunTimeRange> expected;
    };
    // The expected range holds the turn ids, then the lowest and highest time. From turn 1, A's
    // run is turns 1 and 2 with times 40 and 10, giving 10 to 40; B's turn 3 ends it. Starting at
    // 2 leaves out turn 1 although it belongs to the same run.
    const std::vector<Case> cases = {
        {"A", 1, RunTimeRange{{1, 2}, 10, 40}},  // times need not rise
        {"A", 2, RunTimeRange{{2}, 10, 10}},
        {"A", 4, RunTimeRange{{4, 5}, 70, 80}},
        {"B", 1, std::nullopt},  // the first turn from the start is another speaker's
        {"A", 3, std::nullopt},
        {"A", 6, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label + std::to_string(c.start));
        EXPECT_EQ(resolve_run_time_range(turns, c.label, c.start), c.expected);
    }
}

}  // namespace
}  // namespace halvet::windows::shared
