/*
 * Exercises SpeakerTimeline through its public calls: replace_range feeds numbered revisions in,
 * and the span queries, speaker lookup and transcript associations read the outcome back. Refused
 * input is checked twice, for the exact error and for a timeline still equal to a copy taken
 * before the call. The splice tests pin how a newer revision cuts older spans while the pieces
 * keep the revision and ordinal they came with. The random test at the end replays whole histories
 * against a per-millisecond model and then through a snapshot. Every test builds its own timeline,
 * so no state passes between them.
 */
#include "diarization/timeline.h"

#include "diarization/tests/timeline_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace halvet {
namespace {

using test::raw_span;
using test::revision;
using test::source_turn;
using test::span;
using test::translation_turn;
using K = TimelineErrorKind;

// NaN compares false with every bound, so a check written as "below 0 or above 1" would let it
// pass; that is why it needs its own row beside infinity.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr auto kClean = EvidenceQuality::Clean;
constexpr auto kMixed = EvidenceQuality::Mixed;
constexpr auto kUncertain = EvidenceQuality::Uncertain;

// One row of the check table. The revision is applied to a timeline already at revision 5, and
// expected holds the single error that must come back even when the input breaks several rules.
struct CheckCase {
    const char* name;
    SpeakerTimelineRevision revision;
    std::optional<TimelineError> expected;  // none: accepted
};

// A timeline whose last accepted revision is 5.
SpeakerTimeline timeline_at_revision_5() {
    SpeakerTimeline timeline;
    // Rows need number 6 or higher to get past the number check. EXPECT is used because ASSERT
    // returns without a value, which does not compile in a function that returns a timeline.
    EXPECT_TRUE(timeline.replace_range(revision(5, 0, 100, {span(0, 100, {"A"})})));
    return timeline;
}

// Several rows break more than one rule, so the reported error shows which check runs first: the
// replace range before the number, the source before the spans. Spans are then taken one at a
// time, each through all its checks before the next. In "first failing span wins" the second span
// starts at 5, inside the first, yet the first span's confidence of 2.0 is what gets reported.
TEST(SpeakerTimelineCheck, ErrorsComeInCheckOrder) {
    // Ranges are half-open: a span starting at 500 may follow one ending at 500, while a start at
    // 499 overlaps. Ids are compared exactly, so "A" and "A " are two speakers, but an id or
    // source made only of white space counts as blank, including the wide space U+3000. In the
    // last row the reversed range 20 to 10 belongs to the second span, so the first span's later
    // check still wins.
    const std::vector<CheckCase> cases = {
        {"empty replace range beats bad number", revision(0, 1000, 1000, {}, " "),
         TimelineError::invalid_range({1000, 1000})},
        {"reversed replace range", revision(9, 2000, 1000, {}), TimelineError::invalid_range({2000, 1000})},
        {"revision 0", revision(0, 0, 1000, {}), TimelineError::non_increasing_revision(0)},
        {"same as last", revision(5, 0, 1000, {}), TimelineError::non_increasing_revision(5)},
        {"below last", revision(4, 0, 1000, {}), TimelineError::non_increasing_revision(4)},
        {"blank source beats bad spans", revision(6, 0, 1000, {raw_span(5, 5, {}, {}, 2.0f, kClean)}, " \t\u3000"),
         TimelineError::of(K::EmptySource)},
        {"empty span range", revision(6, 0, 1000, {raw_span(500, 500, {}, {}, 5.0f, kClean)}),
         TimelineError::invalid_range({500, 500})},
        {"span outside", revision(6, 100, 1000, {span(50, 200, {"A"})}), TimelineError::of(K::SpanOutsideReplacement)},
        {"span past end", revision(6, 100, 1000, {span(900, 1001, {"A"})}),
         TimelineError::of(K::SpanOutsideReplacement)},
        {"overlap by 1 ms", revision(6, 0, 1000, {span(0, 500, {"A"}), span(499, 600, {"B"})}),
         TimelineError::of(K::OverlappingSpans)},
        {"out of order", revision(6, 0, 1000, {span(500, 600, {"A"}), span(0, 100, {"B"})}),
         TimelineError::of(K::OverlappingSpans)},
        {"touching spans pass", revision(6, 0, 1000, {span(0, 500, {"A"}), span(500, 600, {"B"})}), std::nullopt},
        {"confidence NaN", revision(6, 0, 1000, {span(0, 10, {"A"}, {}, kNaN)}),
         TimelineError::of(K::InvalidConfidence)},
        {"confidence inf", revision(6, 0, 1000, {span(0, 10, {"A"}, {}, kInf)}),
         TimelineError::of(K::InvalidConfidence)},
        {"confidence -0.1", revision(6, 0, 1000, {span(0, 10, {"A"}, {}, -0.1f)}),
         TimelineError::of(K::InvalidConfidence)},
        {"confidence 1.1", revision(6, 0, 1000, {span(0, 10, {"A"}, {}, 1.1f)}),
         TimelineError::of(K::InvalidConfidence)},
        {"confidence 0 and 1 pass", revision(6, 0, 1000, {span(0, 10, {"A"}, {}, 0.0f), span(10, 20, {"A"}, {}, 1.0f)}),
         std::nullopt},
        {"blank id beats duplicate", revision(6, 0, 1000, {raw_span(0, 10, {"A", "A", " "}, "A", 0.5f, kMixed)}),
         TimelineError::of(K::EmptySpeakerId)},
        {"duplicate id", revision(6, 0, 1000, {raw_span(0, 10, {"A", "A"}, "A", 0.5f, kMixed)}),
         TimelineError::of(K::DuplicateSpeaker)},
        {"ids differing by trailing space are distinct",
         revision(6, 0, 1000, {raw_span(0, 10, {"A", "A "}, "A", 0.5f, kMixed)}), std::nullopt},
        {"dominant equal only after trim", revision(6, 0, 1000, {raw_span(0, 10, {"A"}, "A ", 0.5f, kClean)}),
         TimelineError::of(K::InvalidDominantSpeaker)},
        {"dominant with empty list", revision(6, 0, 1000, {raw_span(0, 10, {}, "A", 0.5f, kClean)}),
         TimelineError::of(K::InvalidDominantSpeaker)},
        {"no dominant with speakers", revision(6, 0, 1000, {raw_span(0, 10, {"A"}, std::nullopt, 0.5f, kClean)}),
         TimelineError::of(K::InvalidDominantSpeaker)},
        {"two speakers clean", revision(6, 0, 1000, {raw_span(0, 10, {"A", "B"}, "A", 0.5f, kClean)}),
         TimelineError::of(K::OverlapMarkedClean)},
        {"two speakers mixed", revision(6, 0, 1000, {raw_span(0, 10, {"A", "B"}, "A", 0.5f, kMixed)}), std::nullopt},
        {"two speakers uncertain", revision(6, 0, 1000, {raw_span(0, 10, {"A", "B"}, "B", 0.5f, kUncertain)}),
         std::nullopt},
        {"no speakers, any quality",
         revision(6, 0, 1000, {raw_span(0, 10, {}, {}, 0.5f, kClean), raw_span(10, 20, {}, {}, 0.5f, kMixed)}),
         std::nullopt},
        {"first failing span wins", revision(6, 0, 1000, {span(0, 10, {"A"}, {}, 2.0f), span(5, 20, {"B"})}),
         TimelineError::of(K::InvalidConfidence)},
        {"later span's earlier check loses to earlier span",
         revision(6, 0, 1000, {raw_span(0, 10, {"A", "B"}, "A", 0.5f, kClean), span(20, 10, {"B"})}),
         TimelineError::of(K::OverlapMarkedClean)},
    };
    for (const auto& c : cases) {
        // Puts the row name on every failure below, which otherwise would show only the shared
        // line in the loop.
        SCOPED_TRACE(c.name);
        // Built anew for each row: an accepted row moves the last revision to 6, and later rows
        // numbered 6 would then fail as not increasing.
        SpeakerTimeline timeline = timeline_at_revision_5();
        // Copied before the call so that the refusal branch can compare the whole object and catch
        // a change made before the error was found.
        const SpeakerTimeline before = timeline;
        auto result = timeline.replace_range(c.revision);
        if (c.expected) {
            // Must be fatal, since error() may only be read on a refusal. It also ends the test,
            // so the rows after a wrongly accepted one do not run.
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), *c.expected) << result.error().to_string();
            EXPECT_EQ(timeline, before);
        } else {
            // The streamed text is evaluated only when the expectation fails, so error() is not
            // read on an accepted result.
            EXPECT_TRUE(result) << result.error().to_string();
            // Two means revision 5 from the helper plus the one just accepted.
            EXPECT_EQ(timeline.revisions().size(), 2u);
        }
    }
}

// Zero is refused even with no earlier revision to compare with, which makes 1 the smallest usable
// number.
TEST(SpeakerTimelineCheck, RevisionZeroRefusedOnEmptyTimeline) {
    SpeakerTimeline timeline;
    auto result = timeline.replace_range(revision(0, 0, 10, {}));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), TimelineError::non_increasing_revision(0));
}

TEST(SpeakerTimelineCheck, ErrorTexts) {
    EXPECT_EQ(TimelineError::invalid_range({7, 3}).to_string(), "InvalidRange { start_ms: 7, end_ms: 3 }");
    // The largest uint64_t value; it would come out as -1 or lose digits if the text passed
    // through a signed or floating type.
    EXPECT_EQ(TimelineError::non_increasing_revision(18446744073709551615ull).to_string(),
              "NonIncreasingRevision(18446744073709551615)");
    EXPECT_EQ(TimelineError::of(K::OverlapMarkedClean).to_string(), "OverlapMarkedClean");
    EXPECT_EQ(TimelineError::of(K::DuplicateTranscriptAssociation).to_string(), "DuplicateTranscriptAssociation");
    EXPECT_EQ(TimelineError::of(K::RevisionOverflow).to_string(), "RevisionOverflow");
}

// Expected form of one current span. Only the first speaker id is compared, so a span with several
// speakers needs a further check of its own.
struct ExpectedSpan {
    uint64_t start;
    uint64_t end;
    std::string speaker;  // "" for a speakerless span
    uint64_t revision;
    // Index of the span inside the revision that brought it, not its place in the current list. A
    // span can therefore stand at index 3 and still have ordinal 2.
    uint32_t ordinal;
};

void expect_spans(const SpeakerTimeline& timeline, const std::vector<ExpectedSpan>& expected) {
    const auto& spans = timeline.current_spans();
    // The loop indexes expected by the position in spans, so unequal sizes must stop here. A
    // failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(spans.size(), expected.size());
    for (size_t i = 0; i < spans.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(spans[i].range, (AudioRange{expected[i].start, expected[i].end}));
        EXPECT_EQ(spans[i].speaker_ids.empty() ? std::string() : spans[i].speaker_ids.front(), expected[i].speaker);
        EXPECT_EQ(spans[i].revision, expected[i].revision);
        EXPECT_EQ(spans[i].ordinal, expected[i].ordinal);
    }
}

// The replace range, not the new span, decides what is cleared: revision 2 covers 4000 to 6000 but
// brings only 4500 to 5000, so 4000 to 4500 and 5000 to 6000 end up with no span. Both pieces of A
// keep revision 1 and ordinal 0, so that pair does not identify a single current span.
TEST(SpeakerTimelineSplice, InnerRevisionCutsOldSpanIntoRemainders) {
    SpeakerTimeline timeline;
    ASSERT_TRUE(timeline.replace_range(revision(1, 0, 10000, {span(0, 10000, {"A"}, {}, 0.7f, kUncertain)}, "first")));
    ASSERT_TRUE(timeline.replace_range(revision(2, 4000, 6000, {span(4500, 5000, {"B"})}, "second")));
    expect_spans(timeline, {{0, 4000, "A", 1, 0}, {4500, 5000, "B", 2, 0}, {6000, 10000, "A", 1, 0}});
    // The pieces take over source, confidence and quality from the span that was cut; 0.7 is not
    // scaled down to the shorter length.
    const auto& left = timeline.current_spans()[0];
    EXPECT_EQ(left.source, "first");
    EXPECT_EQ(left.confidence, 0.7f);
    EXPECT_EQ(left.evidence_quality, kUncertain);
    EXPECT_EQ(timeline.current_spans()[2].source, "first");
}

// A ends exactly where the replace range starts and C starts where it ends. Neither shares a
// millisecond with it, so both must stay whole, with no zero-length pieces left at the borders.
TEST(SpeakerTimelineSplice, TouchingSpansStayUntouched) {
    SpeakerTimeline timeline;
    ASSERT_TRUE(timeline.replace_range(
        revision(1, 0, 9000, {span(0, 3000, {"A"}), span(3000, 6000, {"B"}), span(6000, 9000, {"C"})})));
    ASSERT_TRUE(timeline.replace_range(revision(2, 3000, 6000, {span(3000, 4000, {"D"}), span(5000, 6000, {"E"})})));
    expect_spans(timeline,
                 {{0, 3000, "A", 1, 0}, {3000, 4000, "D", 2, 0}, {5000, 6000, "E", 2, 1}, {6000, 9000, "C", 1, 2}});
}

// A revision without spans still replaces its range: A is cut back to end at 2000, B disappears
// whole, and C now starts at 7000.
TEST(SpeakerTimelineSplice, EmptyRevisionClearsItsRangeAndIsKept) {
    SpeakerTimeline timeline;
    ASSERT_TRUE(timeline.replace_range(
        revision(1, 0, 9000, {span(0, 3000, {"A"}), span(3000, 6000, {"B"}), span(6000, 9000, {"C"})})));
    // The number jumps from 1 to 4; revisions have to increase but need not be consecutive.
    ASSERT_TRUE(timeline.replace_range(revision(4, 2000, 7000, {})));
    expect_spans(timeline, {{0, 2000, "A", 1, 0}, {7000, 9000, "C", 1, 2}});
    // No current span carries revision 4, so its acceptance shows only in the revision list.
    EXPECT_EQ(timeline.revisions().size(), 2u);
    EXPECT_TRUE(timeline.current_in_range(2000, 7000).empty());
}

// Arrival order differs from time order here. Revision 3 lands between the spans of revisions 1
// and 2, so current spans must be ordered by start time and not by revision number.
TEST(SpeakerTimelineSplice, RevisionInAGapAndBeyondTheEnd) {
    SpeakerTimeline timeline;
    ASSERT_TRUE(timeline.replace_range(revision(1, 0, 1000, {span(0, 1000, {"A"})})));
    ASSERT_TRUE(timeline.replace_range(revision(2, 5000, 6000, {span(5000, 6000, {"C"})})));
    ASSERT_TRUE(timeline.replace_range(revision(3, 2000, 3000, {span(2000, 2500, {"B"})})));
    expect_spans(timeline, {{0, 1000, "A", 1, 0}, {2000, 2500, "B", 3, 0}, {5000, 6000, "C", 2, 0}});
}

// All results follow one rule: a span is returned when it starts before the query end and ends
// after the query start. At 4000 to 4000, B passes because 3000 < 4000 < 6000; at 3000 to 3000, A
// fails on its end and B on its start. Matching spans come back uncut, beyond the query's limits.
TEST(SpeakerTimelineQuery, CurrentInRangeReturnsWholeSpans) {
    SpeakerTimeline timeline;
    ASSERT_TRUE(timeline.replace_range(
        revision(1, 0, 9000, {span(0, 3000, {"A"}), span(3000, 6000, {"B"}), span(7000, 9000, {"C"})})));
    auto spans = timeline.current_in_range(2500, 3500);
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_EQ(spans[0].range, (AudioRange{0, 3000}));
    EXPECT_EQ(spans[1].range, (AudioRange{3000, 6000}));
    EXPECT_TRUE(timeline.current_in_range(6000, 7000).empty());   // touches both neighbours only at ends
    ASSERT_EQ(timeline.current_in_range(4000, 4000).size(), 1u);  // an instant inside B
    EXPECT_TRUE(timeline.current_in_range(3000, 3000).empty());   // an instant on a boundary is strictly in none
}

// The answer is the speaker with the most milliseconds inside the query. A tie goes to the smaller
// id, even when the other speaker comes first in time.
TEST(SpeakerTimelineQuery, CompatibilitySpeaker) {
    SpeakerTimeline timeline;
    ASSERT_TRUE(timeline.replace_range(
        revision(1, 0, 2000,
                 {span(0, 300, {"b"}), span(300, 600, {"a"}), raw_span(600, 2000, {}, std::nullopt, 0.5f, kMixed)})));
    EXPECT_EQ(timeline.compatibility_speaker(0, 600), "a");    // 300 each: smallest id wins
    EXPECT_EQ(timeline.compatibility_speaker(0, 2000), "a");   // speakerless span counts for nobody
    // Only the part inside the query counts: on whole spans b and a would tie at 300 and a would
    // win.
    EXPECT_EQ(timeline.compatibility_speaker(100, 400), "b");  // 200 vs 100
    // Just the speakerless span lies here, so there is no candidate and the answer is none, not an
    // empty id.
    EXPECT_EQ(timeline.compatibility_speaker(600, 2000), std::nullopt);
    EXPECT_EQ(timeline.compatibility_speaker(2000, 3000), std::nullopt);  // touches only at an end
}

// The returned value tells whether anything changed: a new turn or a different range gives true,
// an exact repeat gives false. The kind of turn is part of its identity, so source turn 1 and
// translation turn 1 are two entries.
TEST(SpeakerTimelineAssociations, AssociateReplaceAndLookup) {
    SpeakerTimeline timeline;
    ASSERT_TRUE(timeline.replace_range(revision(1, 0, 9000, {span(0, 3000, {"A"}), span(3000, 6000, {"B"})})));
    // Compares the value held by the result. EXPECT_TRUE would only test that the call succeeded,
    // and would not tell a change from a repeat.
    EXPECT_EQ(timeline.associate_transcript_turn(source_turn(1), {1000, 2000}), true);
    EXPECT_EQ(timeline.associate_transcript_turn(source_turn(1), {1000, 2000}), false);
    EXPECT_EQ(timeline.associate_transcript_turn(translation_turn(1), {500, 700}), true);
    // Overwrites the entry in its place, so source turn 1 stays at index 0 and the count stays at
    // two.
    EXPECT_EQ(timeline.associate_transcript_turn(source_turn(1), {2500, 3500}), true);
    ASSERT_EQ(timeline.transcript_associations().size(), 2u);
    EXPECT_EQ(timeline.transcript_associations()[0].turn, source_turn(1));
    EXPECT_EQ(timeline.transcript_associations()[0].audio_range, (AudioRange{2500, 3500}));
    // The new range 2500 to 3500 crosses the border at 3000 and so reaches both A and B.
    EXPECT_EQ(timeline.speaker_spans_for_turn(source_turn(1)).size(), 2u);
    // An unknown turn gives an empty list here and none below; neither lookup treats it as an
    // error.
    EXPECT_TRUE(timeline.speaker_spans_for_turn(source_turn(2)).empty());
    EXPECT_EQ(timeline.association_for_turn(source_turn(2)), std::nullopt);

    // A range that could never be read back is refused, and nothing changes.
    auto refused = timeline.associate_transcript_turn(source_turn(3), {500, 500});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), TimelineError::invalid_range({500, 500}));
    EXPECT_EQ(timeline.transcript_associations().size(), 2u);
}

TEST(SpeakerTimelineSnapshot, FromSnapshotErrors) {
    // Each revision would be fine alone. The error appears only when the list is applied in order
    // and number 1 comes a second time.
    SpeakerTimelineSnapshot second_bad{{revision(1, 0, 100, {}), revision(1, 0, 100, {})}, {}};
    EXPECT_EQ(SpeakerTimeline::from_snapshot(second_bad).error(), TimelineError::non_increasing_revision(1));

    // Live association replaces the range of a known turn, but in a snapshot the same turn twice
    // is an error, even with another range and another entry in between. Translation turn 1 is a
    // different turn and does not count as the repeat.
    SpeakerTimelineSnapshot twice{
        {}, {{source_turn(1), {0, 10}}, {translation_turn(1), {0, 10}}, {source_turn(1), {5, 6}}}};
    EXPECT_EQ(SpeakerTimeline::from_snapshot(twice).error(),
              TimelineError::of(TimelineErrorKind::DuplicateTranscriptAssociation));

    // Association ranges are checked even when the snapshot has no revisions at all.
    SpeakerTimelineSnapshot bad_range{{}, {{source_turn(1), {10, 10}}}};
    EXPECT_EQ(SpeakerTimeline::from_snapshot(bad_range).error(), TimelineError::invalid_range({10, 10}));
}

// Incoming revisions get new numbers counted on from the last one, so 3 and 9 become 8 and 9 after
// 7. Their order is kept, the gaps between their numbers are not.
TEST(SpeakerTimelineSnapshot, AppendRenumbersAfterTheLastRevision) {
    SpeakerTimeline timeline;
    ASSERT_TRUE(timeline.replace_range(revision(7, 0, 1000, {span(0, 1000, {"A"})})));
    ASSERT_TRUE(timeline.associate_transcript_turn(source_turn(1), {0, 500}));
    // Number 3 is below the last revision 7 and would be refused by replace_range as it stands;
    // renumbering is what lets it in. B then cuts A back to end at 500, as a live revision would.
    SpeakerTimelineSnapshot other{{revision(3, 500, 1500, {span(500, 1500, {"B"})}, "other"),
                                   revision(9, 1500, 2000, {span(1500, 2000, {"C"})}, "other")},
                                  {{source_turn(1), {100, 900}}, {source_turn(2), {1000, 2000}}}};
    ASSERT_TRUE(timeline.append_snapshot(other));
    ASSERT_EQ(timeline.revisions().size(), 3u);
    EXPECT_EQ(timeline.revisions()[1].revision, 8u);
    EXPECT_EQ(timeline.revisions()[2].revision, 9u);
    expect_spans(timeline, {{0, 500, "A", 7, 0}, {500, 1500, "B", 8, 0}, {1500, 2000, "C", 9, 0}});
    ASSERT_EQ(timeline.transcript_associations().size(), 2u);
    EXPECT_EQ(timeline.transcript_associations()[0].audio_range, (AudioRange{100, 900}));  // replaced in place
}

// In both failures at least one incoming revision could be applied before the bad one is reached,
// so an append that stopped halfway would differ from the copy.
TEST(SpeakerTimelineSnapshot, AppendLeavesTimelineUnchangedOnError) {
    SpeakerTimeline timeline;
    ASSERT_TRUE(timeline.replace_range(revision(7, 0, 1000, {span(0, 1000, {"A"})})));
    const SpeakerTimeline before = timeline;

    SpeakerTimelineSnapshot invalid{{revision(1, 0, 100, {}), revision(2, 0, 100, {span(0, 10, {" "})})}, {}};
    EXPECT_EQ(timeline.append_snapshot(invalid).error(), TimelineError::of(TimelineErrorKind::EmptySpeakerId));
    EXPECT_EQ(timeline, before);

    // One below the maximum: the first appended revision could still take the maximum, and the
    // second of the three has no number left.
    SpeakerTimeline at_max;
    ASSERT_TRUE(at_max.replace_range(revision(std::numeric_limits<uint64_t>::max() - 1, 0, 10, {})));
    const SpeakerTimeline at_max_before = at_max;
    SpeakerTimelineSnapshot three{{revision(1, 0, 5, {}), revision(2, 0, 5, {}), revision(3, 0, 5, {})}, {}};
    EXPECT_EQ(at_max.append_snapshot(three).error(), TimelineError::of(TimelineErrorKind::RevisionOverflow));
    EXPECT_EQ(at_max, at_max_before);
}

// Reference model: who is heard at each millisecond of a short stretch, applied naively.
struct Cell {
    // False means that no span covers this millisecond. A speakerless span sets it to true, so a
    // gap and a span without speakers stay distinct.
    bool set = false;
    SpeakerSpanSpec spec;
    uint64_t revision = 0;
    uint32_t ordinal = 0;
};

TEST(SpeakerTimelineProperty, RandomHistoriesMatchNaiveModelAndSurviveSnapshots) {
    // The fixed seed lets a failing round, named by the trace, be replayed with the same history.
    std::mt19937_64 rng(20261214);
    constexpr uint64_t kLength = 400;
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        SpeakerTimeline timeline;
        std::vector<Cell> model(kLength);
        uint64_t number = 0;
        const int revisions = 1 + static_cast<int>(rng() % 12);
        for (int r = 0; r < revisions; ++r) {
            // Steps by 1 to 3, so numbers rise strictly but with gaps. Starting from 0 makes the
            // first at least 1, as zero would be refused.
            number += 1 + rng() % 3;
            const auto rev = test::random_revision(rng, number, kLength);
            const uint64_t rs = rev.replace_range.start_ms;
            const uint64_t re = rev.replace_range.end_ms;
            const auto& spans = rev.spans;
            ASSERT_TRUE(timeline.replace_range(rev));
            // Clears the full replace range before the spans are written, so milliseconds the
            // revision leaves without a span become unset. The index is unchecked and needs the
            // range to end no later than kLength.
            for (uint64_t t = rs; t < re; ++t) {
                model[t] = Cell{};
            }
            for (uint32_t i = 0; i < spans.size(); ++i) {
                for (uint64_t t = spans[i].range.start_ms; t < spans[i].range.end_ms; ++t) {
                    model[t] = Cell{true, spans[i], number, i};
                }
            }
            // Reusing five turn ids makes both new and replaced associations occur. The range was
            // just accepted by replace_range, so it is not empty and cannot be refused here.
            if (rng() % 3 == 0) {
                ASSERT_TRUE(
                    timeline.associate_transcript_turn(source_turn(static_cast<uint32_t>(rng() % 5)), {rs, re}));
            }
        }
        // Current spans are ordered, disjoint, and say at every millisecond what the naive model says.
        std::vector<Cell> seen(kLength);
        // Starting at 0 lets the first span begin there; afterwards each start must reach the
        // previous end, which proves order and disjointness in one pass.
        uint64_t previous_end = 0;
        for (const auto& s : timeline.current_spans()) {
            ASSERT_LT(s.range.start_ms, s.range.end_ms);
            ASSERT_GE(s.range.start_ms, previous_end);
            previous_end = s.range.end_ms;
            for (uint64_t t = s.range.start_ms; t < s.range.end_ms; ++t) {
                // Fills only what is compared below; confidence, quality and source are not
                // checked against the model.
                seen[t] = Cell{true, {}, s.revision, s.ordinal};
                seen[t].spec.speaker_ids = s.speaker_ids;
            }
        }
        // Visits gaps as well as spans, so a leftover piece that should have been removed shows up
        // as seen but not set in the model.
        for (uint64_t t = 0; t < kLength; ++t) {
            ASSERT_EQ(seen[t].set, model[t].set) << "at " << t;
            if (model[t].set) {
                ASSERT_EQ(seen[t].revision, model[t].revision) << "at " << t;
                ASSERT_EQ(seen[t].ordinal, model[t].ordinal) << "at " << t;
                ASSERT_EQ(seen[t].spec.speaker_ids, model[t].spec.speaker_ids) << "at " << t;
            }
        }
        // Replays the snapshot into a new timeline, then compares both the timelines and their
        // snapshots, so a loss on the way out or on the way in would show.
        auto rebuilt = SpeakerTimeline::from_snapshot(timeline.snapshot());
        ASSERT_TRUE(rebuilt) << rebuilt.error().to_string();
        EXPECT_EQ(*rebuilt, timeline);
        EXPECT_EQ(rebuilt->snapshot(), timeline.snapshot());
    }
}

}  // namespace
}  // namespace halvet
