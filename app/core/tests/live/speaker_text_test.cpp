// The speaker ranges of a turn, the display a row builds from them and the hover, and the underline runs of a text.
#include "app/core/live/speaker_text_display.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace halvet::live {
namespace {

// Packed with red in the highest byte and alpha in the lowest: this is full red at alpha 0x80, and
// kBlue is full blue at alpha 0xff.
constexpr std::uint32_t kRed = 0xff000080;
constexpr std::uint32_t kBlue = 0x0000ffff;

// Two speakers, each keyed by a label and with that label as the one member key.
speakers::PresentationTable two_speakers() {
    speakers::PresentationTable table;
    table["A"] = {.primary_key = "A",
                  .name = "Ana",
                  .color = kRed,
                  .member_keys = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"A"})};
    table["B"] = {.primary_key = "B",
                  .name = "Bo",
                  .color = kBlue,
                  .member_keys = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"B"})};
    return table;
}

TEST(LabelTextRanges, NamesSortsAndDropsUnnamedSpeakers) {
    // The ranges are out of order on purpose of the sorting check: s1 comes at 6, 0 and 0 again,
    // with s2 between them. "gone" is listed as a speaker but gets no label from the callback
    // below.
    const TurnTextAttribution attribution{
        .speakers = {"s1", "s2", "gone"},
        .speaker_ranges = {{"s1", 6, 9}, {"s2", 3, 6}, {"s1", 0, 3}, {"gone", 9, 12}, {"s1", 0, 1}},
        .shared_ranges = {{12, 14}},
        .divided = true};
    // Turns a speaker id into its label. Returning nothing drops the ranges of that speaker, which
    // is why {9, 12} appears nowhere in the result.
    const TurnTextRanges ranges = label_text_ranges(attribution, [](std::string_view id) -> std::optional<std::string> {
        if (id == "s1") {
            return "A";
        }
        if (id == "s2") {
            return "B";
        }
        return std::nullopt;
    });
    // Sorting looks at the start alone. {0, 3} stays ahead of {0, 1} because it came first in the
    // input, and {6, 9} moves from first to last.
    EXPECT_EQ(ranges.by_label.at("A"), (std::vector<CharRange>{{0, 3}, {0, 1}, {6, 9}}));  // stable on equal starts
    EXPECT_EQ(ranges.by_label.at("B"), (std::vector<CharRange>{{3, 6}}));
    EXPECT_EQ(ranges.by_label.size(), 2u);
    // Ranges shared between speakers are kept apart from the labels, as the undivided stretches.
    EXPECT_EQ(ranges.undivided, (std::vector<CharRange>{{12, 14}}));
    EXPECT_TRUE(ranges.attributed);
}

TEST(SpeakerTextDisplayRule, ByAttributionAndHover) {
    const speakers::PresentationTable table = two_speakers();
    // The seq of 7 is what a hover's turn_id is compared with: the hovers with 7 belong to this
    // row, the one with 8 to another.
    const Turn turn{.seq = 7, .shown_speakers = {"A", "B"}};
    const TurnTextRanges divided{
        .undivided = {{8, 9}}, .by_label = {{"A", {{0, 4}}}, {"B", {{4, 8}}}}, .attributed = true};
    // The same ranges with the attributed flag off, so differences in the results below come from
    // that flag alone.
    TurnTextRanges undivided = divided;
    undivided.attributed = false;
    const SpeakerTextHover hover_b_here{.speakers = {"B", "Z"}, .turn_id = 7};
    const SpeakerTextHover hover_elsewhere{.speakers = {"B"}, .turn_id = 8};
    const SpeakerTextHover nobody{.speakers = {}, .turn_id = 7};

    // Without ranges the display stays at its defaults, even though the hover names a speaker of
    // this very row.
    const SpeakerTextDisplay none = speaker_text_display(turn, nullptr, table, hover_b_here);
    EXPECT_EQ(none, SpeakerTextDisplay{});

    const SpeakerTextDisplay hovered = speaker_text_display(turn, &divided, table, hover_b_here);
    // Only the hovered B is marked. A has a range too but is not hovered, and the "Z" in the hover
    // has no range here and adds nothing.
    EXPECT_EQ(hovered.speaker_ranges, (std::vector<ColouredRange>{{{4, 8}, RgbaF::from_packed(kBlue)}}));
    EXPECT_EQ(hovered.undivided_ranges, divided.undivided);
    // Colours are given for both labels of the row, whether hovered or not.
    EXPECT_EQ(hovered.label_colours.size(), 2u);
    EXPECT_EQ(hovered.turn_id, 7u);

    // Another row's hover marks nothing here, but the undivided stretch of an attributed turn stays.
    const SpeakerTextDisplay other_row = speaker_text_display(turn, &divided, table, hover_elsewhere);
    EXPECT_TRUE(other_row.speaker_ranges.empty());
    EXPECT_EQ(other_row.undivided_ranges, divided.undivided);

    // Text that stayed undivided shows its wavy line only while a name of the row is hovered.
    EXPECT_TRUE(speaker_text_display(turn, &undivided, table, hover_elsewhere).undivided_ranges.empty());
    // A hover with the right turn but no speakers counts as no hover.
    EXPECT_TRUE(speaker_text_display(turn, &undivided, table, nobody).undivided_ranges.empty());
    const SpeakerTextDisplay undivided_hovered = speaker_text_display(turn, &undivided, table, hover_b_here);
    EXPECT_EQ(undivided_hovered.undivided_ranges, undivided.undivided);
    // by_label still holds ranges for A and B here, but they are not shown while the turn is not
    // attributed.
    EXPECT_TRUE(undivided_hovered.speaker_ranges.empty());
    EXPECT_EQ(undivided_hovered.label_colours.at("A"), RgbaF::from_packed(kRed));
}

TEST(RgbaF, UnpacksRedToAlphaFromTheHighByte) {
    // Each byte is divided by 255, so the alpha 0x80, which is 128, becomes about 0.502 and not
    // exactly one half.
    EXPECT_EQ(RgbaF::from_packed(0xff000080), (RgbaF{1.0f, 0.0f, 0.0f, 128.0f / 255.0f}));
}

TEST(AttributedRuns, ClampsOverridesAndCountsCharacters) {
    const RgbaF red = RgbaF::from_packed(kRed);
    const RgbaF blue = RgbaF::from_packed(kBlue);
    struct Case {
        std::string name;
        std::string text;
        SpeakerTextDisplay display;
        std::vector<TextRun> runs;
    };
    // Display ranges count characters, while a run holds a byte range followed by a UTF-16 range.
    // In "a😀bc" the characters 2..4 are "bc": 1 + 4 bytes come before them, giving bytes 5..7, and
    // 1 + 2 units, giving units 3..5.
    const std::vector<Case> cases = {
        {"nothing marked", "abc", {}, {}},
        {"past the end is cut", "abcd", {.undivided_ranges = {{2, 99}}}, {{2, 4, 2, 4, Underline::Wavy, {}}}},
        {"start at the end or empty marks nothing", "abcd", {.undivided_ranges = {{4, 9}, {3, 3}, {3, 1}}}, {}},
        {"solid over wavy",
         "abcdef",
         {.speaker_ranges = {{{2, 4}, red}}, .undivided_ranges = {{0, 6}}},
         {{0, 2, 0, 2, Underline::Wavy, {}}, {2, 4, 2, 4, Underline::Solid, red}, {4, 6, 4, 6, Underline::Wavy, {}}}},
        {"later range wins",
         "abcdef",
         {.speaker_ranges = {{{0, 4}, red}, {{2, 6}, blue}}},
         {{0, 2, 0, 2, Underline::Solid, red}, {2, 6, 2, 6, Underline::Solid, blue}}},
        {"CJK 0..2 is 6 bytes", "你好世界", {.speaker_ranges = {{{0, 2}, red}}}, {{0, 6, 0, 2, Underline::Solid, red}}},
        {"an emoji takes two UTF-16 units",
         "a😀bc",
         {.speaker_ranges = {{{2, 4}, red}}},
         {{5, 7, 3, 5, Underline::Solid, red}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(attributed_runs(c.text, c.display), c.runs) << c.name;
    }
}

// Both functions return the new hover, or nothing when the current one should stay as it is. A
// caller can therefore skip the refresh on an empty result.
TEST(SpeakerNameHover, EnterSetsLeaveClearsOnlyItsOwn) {
    const std::vector<std::string> labels = {"A", "C"};
    const SpeakerTextHover none;
    const SpeakerTextHover mine{.speakers = labels, .turn_id = 3};
    EXPECT_EQ(hover_on_enter(none, labels, 3), mine);
    EXPECT_EQ(hover_on_enter(mine, labels, 3), std::nullopt);  // already set: no refresh
    EXPECT_EQ(hover_on_leave(mine, labels, 3), SpeakerTextHover{});
    // The pointer moved on to another name first: leaving this one keeps that hover.
    const SpeakerTextHover moved{.speakers = {"B"}, .turn_id = 3};
    EXPECT_EQ(hover_on_leave(moved, labels, 3), std::nullopt);
    // The labels are equal, but the hover belongs to turn 4, so leaving the name in turn 3 must
    // not clear it. Labels and turn both have to match.
    EXPECT_EQ(hover_on_leave(SpeakerTextHover{.speakers = labels, .turn_id = 4}, labels, 3), std::nullopt);
}

}  // namespace
}  // namespace halvet::live
