/*
 * Checks how the text of a turn is divided among its speakers. Anchors tie audio times to
 * character positions, interpolation projects the boundaries of the speaker stretches onto the
 * text between them, and a projected boundary moves to a sentence mark if one is near enough. When
 * the evidence is too thin the text stays whole as one shared range. Offsets count characters, not
 * UTF-8 bytes, and ranges exclude their end.
 */
#include "diarization/text_range.h"

#include "diarization/speaker_text.h"
#include "diarization/tests/timeline_fixtures.h"

#include <gtest/gtest.h>

namespace halvet::text_range {
namespace {

SpeakerStretch stretch(std::vector<std::string> ids, uint64_t start, uint64_t end) {
    return SpeakerStretch{std::move(ids), start, end};
}

// Each anchor in the list reads {audio time in ms, character position}.
TurnTimingAnchors anchors(std::vector<TranscriptTimingAnchor> list) {
    return TurnTimingAnchors{std::move(list)};
}

// 30 characters with a full stop at index 9: a natural boundary at character 10.
const std::string kThirty = "aaaaaaaaa.bbbbbbbbbbbbbbbbbbbb";
// Both anchors lie on one line of 100 ms per character, so in a turn from 1000 to 4000 the time
// 2000 falls on character 10 and 3000 on 20.
const TurnTimingAnchors kWorkedAnchors = anchors({{1000, 0}, {3000, 20}});

TEST(TurnTextAttribution, WorkedExampleInterpolation) {
    AnchorPoints points = anchor_points(kWorkedAnchors, 30, 1000, 4000);
    points[4000] = 30;  // the closing point
    // Halfway between (1000, 0) and (3000, 20) gives 10. Past the last anchor the closing point
    // takes over: 3500 gives 20 + 10 * 500 / 1000 = 25.
    EXPECT_EQ(interpolate(points, 2000), 10u);
    EXPECT_EQ(interpolate(points, 1500), 5u);
    EXPECT_EQ(interpolate(points, 3500), 25u);
    EXPECT_EQ(interpolate(points, 1050), 1u);  // 0.5 characters rounds up
    EXPECT_EQ(interpolate(points, 1150), 2u);  // 1.5 too
    // Times outside the points clamp to the first and last position instead of extrapolating.
    EXPECT_EQ(interpolate(points, 500), 0u);
    EXPECT_EQ(interpolate(points, 9000), 30u);

    // The change of speaker at 2000 ms projects to character 10, which already follows the full
    // stop, so no snapping is needed.
    const auto split = attribute_turn_text(kThirty, 1000, 4000,
                                           {stretch({"A"}, 1000, 2000), stretch({"B"}, 2000, 4000)}, kWorkedAnchors);
    EXPECT_TRUE(split.divided);
    EXPECT_EQ(split.speakers, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(split.speaker_ranges, (std::vector<SpeakerTextRange>{{"A", 0, 10}, {"B", 10, 30}}));
    EXPECT_TRUE(split.shared_ranges.empty());
}

TEST(TurnTextAttribution, AnchorsOutOfOrderOrRangeAreSkipped) {
    // Positions are compared with the last anchor kept, not the last one seen: after 12, both 8
    // and 10 are dropped although 10 is above 8. Position 31 exceeds the 30 characters, and 900
    // and 4001 lie outside the turn. Of two anchors at 3000 the later one, 22, replaces 20.
    const auto points = anchor_points(
        anchors(
            {{1000, 5}, {1500, 12}, {2000, 8}, {2500, 10}, {2600, 31}, {900, 13}, {4001, 14}, {3000, 20}, {3000, 22}}),
        30, 1000, 4000);
    EXPECT_EQ(points, (AnchorPoints{{1000, 5}, {1500, 12}, {3000, 22}}));
}

struct GateCase {
    const char* name;
    std::string text;
    std::vector<SpeakerStretch> stretches;
    TurnTimingAnchors anchors;
    TurnTextAttribution expected;
};

TEST(TurnTextAttribution, GatesKeepTheTextUndivided) {
    const std::vector<SpeakerStretch> two = {stretch({"A"}, 1000, 2000), stretch({"B"}, 2000, 4000)};
    // An undivided turn still lists its speakers, but the whole text becomes a shared range and no
    // speaker owns a part.
    const TurnTextAttribution undivided_thirty{{"A", "B"}, {}, {{0, 30}}, false};
    // With one speaker there is nothing to project, so the stretch 0 to 1 may lie outside the turn
    // and the result still counts as divided, even for blank text with no range. In the
    // three-speaker case two inner boundaries are wanted, but the second mark merely ends the
    // text. In the last case the anchors place all 30 characters by 1500 ms, before the first
    // stretch begins at 2000.
    const std::vector<GateCase> cases = {
        {"empty text", "", two, kWorkedAnchors, {{"A", "B"}, {}, {}, false}},
        {"no stretch names anyone", kThirty, {stretch({}, 1000, 4000)}, kWorkedAnchors, {{}, {}, {}, false}},
        {"one speaker: whole trimmed text, no anchors needed",
         "  hello there \n",
         {stretch({"A"}, 0, 1)},
         {},
         {{"A"}, {{"A", 2, 13}}, {}, true}},
        {"one speaker, blank text", " \u3000 ", {stretch({"A"}, 0, 1)}, {}, {{"A"}, {}, {}, true}},
        {"no anchors", kThirty, two, {}, undivided_thirty},
        {"anchors outside the turn", kThirty, two, anchors({{100, 0}, {5000, 20}}), undivided_thirty},
        {"anchors beyond the text", kThirty, two, anchors({{1000, 31}, {3000, 40}}), undivided_thirty},
        {"no sentence mark", "aaaaaaaaaabbbbbbbbbbbbbbbbbbbb", two, kWorkedAnchors, {{"A", "B"}, {}, {{0, 30}}, false}},
        {"three speakers, one mark plus a final one",
         "aaaaaaaaa.bbbbbbbbbbbbbbbbbbb.",
         {stretch({"A"}, 1000, 2000), stretch({"B"}, 2000, 3000), stretch({"C"}, 3000, 4000)},
         kWorkedAnchors,
         {{"A", "B", "C"}, {}, {{0, 30}}, false}},
        {"a 400 ms speaker gets nothing, so nobody does",
         kThirty,
         {stretch({"A"}, 1000, 3600), stretch({"B"}, 3600, 4000)},
         kWorkedAnchors,
         {{"A", "B"}, {}, {{0, 30}}, false}},
        {"anchors claim all text before the turn starts speaking",
         kThirty,
         {stretch({"A"}, 2000, 3000), stretch({"B"}, 3000, 4000)},
         anchors({{1000, 30}, {1500, 30}}),
         undivided_thirty},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(attribute_turn_text(c.text, 1000, 4000, c.stretches, c.anchors), c.expected);
    }
}

TEST(TurnTextAttribution, OverlapAndRepeatedSpeaker) {
    // One stretch naming two speakers gives both the same range.
    auto both = attribute_turn_text(kThirty, 1000, 4000, {stretch({"A", "B"}, 1000, 4000)}, kWorkedAnchors);
    EXPECT_TRUE(both.divided);
    EXPECT_EQ(both.speaker_ranges, (std::vector<SpeakerTextRange>{{"A", 0, 30}, {"B", 0, 30}}));

    // Two adjacent stretches of one speaker give one range; a gap in the audio becomes shared text.
    auto joined = attribute_turn_text(
        "aaaaaaaaa,aaaaaaaaa.bbbbbbbbbb", 1000, 4000,
        {stretch({"A"}, 1000, 2000), stretch({"A"}, 2000, 3000), stretch({"B"}, 3000, 4000)}, kWorkedAnchors);
    // The comma at index 9 does not split A: its two stretches project to 0 to 10 and 10 to 20 and
    // are joined.
    EXPECT_EQ(joined.speaker_ranges, (std::vector<SpeakerTextRange>{{"A", 0, 20}, {"B", 20, 30}}));

    auto gap = attribute_turn_text("aaaaaaaaa,aaaaaaaaa.bbbbbbbbbb", 1000, 4000,
                                   {stretch({"A"}, 1000, 2000), stretch({"B"}, 3000, 4000)}, kWorkedAnchors);
    // Nobody speaks from 2000 to 3000 ms, which projects to characters 10 to 20; neither neighbour
    // is given that text.
    EXPECT_EQ(gap.speaker_ranges, (std::vector<SpeakerTextRange>{{"A", 0, 10}, {"B", 20, 30}}));
    EXPECT_EQ(gap.shared_ranges, (std::vector<CharRange>{{10, 20}}));
}

TEST(TurnTextAttribution, BoundariesSnapToTheNearestSentenceMark) {
    // 100 characters over 10 s: 100 ms per character; the stretch boundary at 4100 ms projects to character 41.
    const TurnTimingAnchors linear = anchors({{0, 0}, {10000, 100}});
    const std::vector<SpeakerStretch> stretches = {stretch({"A"}, 0, 4100), stretch({"B"}, 4100, 10000)};
    // Marks are placed by character index before encoding. Each one takes three bytes in UTF-8, so
    // an implementation counting bytes would miss the expected offsets.
    auto with_marks = [](std::initializer_list<size_t> marks) {
        std::u32string chars(100, U'x');
        for (size_t m : marks) {
            chars[m] = U'。';
        }
        std::string utf8;
        for (char32_t c : chars) {
            utf8 += c == U'x' ? "x" : "\u3002";
        }
        return utf8;
    };
    auto boundary = [&](std::initializer_list<size_t> marks) {
        auto split = attribute_turn_text(with_marks(marks), 0, 10000, stretches, linear);
        EXPECT_TRUE(split.divided);
        // Returning 0 when there are no ranges makes a failed division show as a mismatch instead
        // of reading an empty vector.
        return split.speaker_ranges.empty() ? size_t{0} : split.speaker_ranges.front().end;
    };
    EXPECT_EQ(boundary({39}), 40u);      // just after the full stop
    EXPECT_EQ(boundary({39, 41}), 40u);  // 40 and 42 equally close: the earlier wins
    EXPECT_EQ(boundary({41}), 42u);
    EXPECT_EQ(boundary({32}), 33u);  // distance 8 = W
    EXPECT_EQ(boundary({31}), 41u);  // distance 9 > W: stays
    // A mark at 90 is far out of reach but has to be there: without a sentence mark the turn would
    // not be divided at all.
    EXPECT_EQ(boundary({90}), 41u);
}

TEST(TurnTextAttribution, HelperRules) {
    const std::u32string chars = speaker_text::decode(" ab\u3000");
    // The end of 99 is cut to the four characters present, then the space and the ideographic
    // space are trimmed off, leaving 1 to 3.
    EXPECT_EQ(trim_range(chars, {0, 99}), (CharRange{1, 3}));
    EXPECT_EQ(trim_range(chars, {0, 1}), std::nullopt);

    std::vector<ProjectedSegment> segments;
    push_segment(segments, {{"A"}, 0, 5, true});
    push_segment(segments, {{"A"}, 5, 5, false});  // empty: dropped
    push_segment(segments, {{"A"}, 5, 9, true});   // same speakers and flag: extends
    // The same speaker with a different flag starts a new segment.
    push_segment(segments, {{"A"}, 9, 12, false});
    EXPECT_EQ(segments, (std::vector<ProjectedSegment>{{{"A"}, 0, 9, true}, {{"A"}, 9, 12, false}}));

    SpeakerSpan span;
    span.range = {10, 20};
    span.speaker_ids = {" A ", "unresolved-3", " unresolved-4", "  ", "B"};
    // Blank ids and unresolved placeholders are dropped, even with a leading space, while the ids
    // that stay are not trimmed: " A " keeps its spaces.
    EXPECT_EQ(SpeakerStretch::from_span(span), (SpeakerStretch{{" A ", "B"}, 10, 20}));
}

}  // namespace
}  // namespace halvet::text_range
