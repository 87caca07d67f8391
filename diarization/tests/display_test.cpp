/*
 * Tests how a turn's displayed speaker is chosen. A shared fixture timeline gives turns their own
 * stretches of audio, each with one acoustic situation; the ranking tests read them through the
 * acoustic projection alone, and the precedence table adds manual and automatic assignments from
 * an override layer plus a turn key. The expected order is manual first, then a speaker heard in
 * the audio, then an automatic assignment if the turn has no associated audio and is past the
 * partial state, then the key.
 */
#include "diarization/display.h"

#include "diarization/tests/timeline_fixtures.h"

#include <gtest/gtest.h>

namespace halvet::display {
namespace {

using test::raw_span;
using test::source_turn;
using test::span;
using test::translation_turn;
constexpr auto kClean = EvidenceQuality::Clean;
constexpr auto kMixed = EvidenceQuality::Mixed;

// Turns of the fixture timeline, each over its own stretch of audio.
const TranscriptTurnRef kTwoSpeakers = source_turn(1);  // B from 1 s, A from 2 s, 3 s each
const TranscriptTurnRef kUnresolvedOnly = source_turn(2);
const TranscriptTurnRef kUnresolvedWithA = source_turn(3);
const TranscriptTurnRef kNobodyClean = source_turn(4);
const TranscriptTurnRef kNobodyMixed = source_turn(5);
const TranscriptTurnRef kNoSpans = source_turn(6);
const TranscriptTurnRef kUnassociated = source_turn(7);
// B is heard for 1 + 1 + 1 = 3 s and A for 2 + 1 = 3 s, with the shared second counted for both. A
// is dominant in that shared second, which gives it 3 s of dominance against 2 s for B.
const TranscriptTurnRef kDominantA = source_turn(8);  // equal totals, A dominates longer

// Uses EXPECT because ASSERT returns without a value and so does not compile in a function that
// returns one. A failed setup step is reported, but the timeline is still returned.
SpeakerTimeline fixture() {
    SpeakerTimeline timeline;
    EXPECT_TRUE(timeline.replace_range(test::revision(
        1, 0, 100000,
        {span(1000, 2000, {"B"}), span(2000, 5000, {"A"}), span(5000, 7000, {"B"}),
         span(10000, 11000, {"unresolved-1"}), raw_span(20000, 21000, {"unresolved-1", "A"}, "A", 0.5f, kMixed),
         raw_span(30000, 31000, {}, std::nullopt, 0.5f, kClean), raw_span(40000, 41000, {}, std::nullopt, 0.5f, kMixed),
         span(60000, 61000, {"B"}), span(61000, 63000, {"A"}), raw_span(63000, 64000, {"A", "B"}, "A", 0.5f, kMixed),
         span(64000, 65000, {"B"})})));
    // kUnassociated is absent from this list, which is what makes it the turn without audio.
    // kNoSpans gets a range that no span touches: an association with silence is not the same as
    // no association.
    const std::vector<std::pair<TranscriptTurnRef, AudioRange>> associations = {
        {kTwoSpeakers, {0, 8000}},      {kUnresolvedOnly, {10000, 11000}}, {kUnresolvedWithA, {20000, 21000}},
        {kNobodyClean, {30000, 31000}}, {kNobodyMixed, {40000, 41000}},    {kNoSpans, {50000, 51000}},
        {kDominantA, {60000, 65000}},
    };
    for (const auto& [turn, range] : associations) {
        EXPECT_TRUE(timeline.associate_transcript_turn(turn, range));
    }
    return timeline;
}

TEST(SpeakerDisplay, AcousticRanking) {
    const SpeakerTimeline timeline = fixture();
    // B and A are each heard for 3 s, so the earlier start, B at 1000 ms, decides.
    EXPECT_EQ(acoustic_projection(&timeline, kTwoSpeakers),
              (AcousticProjection{{"B", "A"}, "B", SpeakerEvidence::Multiple}));
    // Here dominance decides the primary speaker, while the list still begins with B, who is heard
    // first at 60000 ms.
    EXPECT_EQ(acoustic_projection(&timeline, kDominantA),
              (AcousticProjection{{"B", "A"}, "A", SpeakerEvidence::Overlap}));
    // The unresolved id is dropped from the speakers, but the turn still has an association, so
    // the result is an empty projection rather than nullopt.
    EXPECT_EQ(acoustic_projection(&timeline, kUnresolvedOnly),
              (AcousticProjection{{}, std::nullopt, SpeakerEvidence::Single}));
    EXPECT_EQ(acoustic_projection(&timeline, kUnresolvedWithA),
              (AcousticProjection{{"A"}, "A", SpeakerEvidence::Overlap}));
    EXPECT_EQ(acoustic_projection(&timeline, kUnassociated), std::nullopt);
    EXPECT_EQ(acoustic_projection(nullptr, kTwoSpeakers), std::nullopt);
}

TEST(SpeakerDisplay, IdsCompareByteForByte) {
    SpeakerTimeline timeline;
    // Trimming or case folding would merge these ids. Kept apart, "a" totals 2000 ms, and "A" and
    // "A " total 1000 ms each.
    ASSERT_TRUE(timeline.replace_range(test::revision(
        1, 0, 3000,
        {span(0, 1000, {"a"}), raw_span(1000, 2000, {"A", "A "}, "A ", 0.5f, kMixed), span(2000, 3000, {"a"})})));
    ASSERT_TRUE(timeline.associate_transcript_turn(source_turn(1), {0, 3000}));
    ASSERT_TRUE(timeline.associate_transcript_turn(source_turn(2), {1000, 2000}));
    // "a" has more time; upper case sorts first among equal first starts.
    EXPECT_EQ(acoustic_projection(&timeline, source_turn(1))->primary, "a");
    // "A" and "A " tie on total; only "A " is dominant.
    EXPECT_EQ(acoustic_projection(&timeline, source_turn(2)),
              (AcousticProjection{{"A", "A "}, "A ", SpeakerEvidence::Overlap}));
}

struct PrecedenceCase {
    const char* name;
    bool with_timeline;
    TranscriptTurnRef turn;
    TurnState state;
    std::optional<std::string> key;
    std::optional<std::string> automatic;
    std::optional<std::string> manual;
    SpeakerDisplayProjection expected;
};

TEST(SpeakerDisplay, PrecedenceTable) {
    using E = SpeakerEvidence;
    using S = Settledness;
    using D = DisplaySource;
    const auto partial = TurnState::Partial;
    const auto pending = TurnState::Pending;
    const auto settled = TurnState::Settled;
    // An association changes the fallback. When audio is associated but names nobody, the
    // automatic "X" is passed over: the result is the key, provisional even for a settled turn, or
    // nothing when there is no key. Without an association the automatic assignment wins unless
    // the turn is still partial, and a settled turn gives a settled result. A manual choice is
    // settled in any state, yet its evidence still comes from the audio: Multiple with the
    // timeline, Single without.
    const std::vector<PrecedenceCase> cases = {
        {"manual wins over acoustic, even partial",
         true,
         kTwoSpeakers,
         partial,
         "K",
         "X",
         "M",
         {{"M"}, "M", S::Settled, E::Multiple, D::Manual}},
        {"manual without timeline",
         false,
         kTwoSpeakers,
         pending,
         "K",
         "X",
         "M",
         {{"M"}, "M", S::Settled, E::Single, D::Manual}},
        {"acoustic beats automatic, pending",
         true,
         kTwoSpeakers,
         pending,
         "K",
         "X",
         std::nullopt,
         {{"B", "A"}, "B", S::Provisional, E::Multiple, D::Acoustic}},
        {"acoustic, settled",
         true,
         kTwoSpeakers,
         settled,
         "K",
         "X",
         std::nullopt,
         {{"B", "A"}, "B", S::Settled, E::Multiple, D::Acoustic}},
        {"acoustic while partial",
         true,
         kTwoSpeakers,
         partial,
         std::nullopt,
         std::nullopt,
         std::nullopt,
         {{"B", "A"}, "B", S::Provisional, E::Multiple, D::Acoustic}},
        {"only unresolved heard: turn key",
         true,
         kUnresolvedOnly,
         settled,
         "K",
         "X",
         std::nullopt,
         {{"K"}, "K", S::Provisional, E::Single, D::TurnKey}},
        {"speakerless span: pending evidence",
         true,
         kNobodyClean,
         settled,
         "K",
         std::nullopt,
         std::nullopt,
         {{"K"}, "K", S::Provisional, E::Pending, D::TurnKey}},
        {"speakerless mixed span, no key",
         true,
         kNobodyMixed,
         settled,
         std::nullopt,
         "X",
         std::nullopt,
         {{}, std::nullopt, S::None, E::Overlap, D::None}},
        {"association without spans",
         true,
         kNoSpans,
         settled,
         "K",
         std::nullopt,
         std::nullopt,
         {{"K"}, "K", S::Provisional, E::Single, D::TurnKey}},
        {"no association, partial: key despite automatic",
         true,
         kUnassociated,
         partial,
         "K",
         "X",
         std::nullopt,
         {{"K"}, "K", S::Provisional, E::Single, D::TurnKey}},
        {"no association, pending: automatic",
         true,
         kUnassociated,
         pending,
         "K",
         "X",
         std::nullopt,
         {{"X"}, "X", S::Provisional, E::Single, D::Automatic}},
        {"no timeline, settled: automatic",
         false,
         kTwoSpeakers,
         settled,
         "K",
         "X",
         std::nullopt,
         {{"X"}, "X", S::Settled, E::Single, D::Automatic}},
        {"no timeline, settled: key, settled",
         false,
         kTwoSpeakers,
         settled,
         "K",
         std::nullopt,
         std::nullopt,
         {{"K"}, "K", S::Settled, E::Single, D::TurnKey}},
        {"nothing at all",
         false,
         kTwoSpeakers,
         settled,
         std::nullopt,
         std::nullopt,
         std::nullopt,
         {{}, std::nullopt, S::None, E::Single, D::None}},
    };
    // The timeline is const and shared by the rows, while the layer is built anew for each row so
    // that assignments cannot leak into the next.
    const SpeakerTimeline timeline = fixture();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SpeakerOverrideLayer layer;
        if (c.automatic) {
            layer.record_automatic(c.turn, *c.automatic, 1, "provider-final");
        }
        if (c.manual) {
            ASSERT_TRUE(layer.record_manual(c.turn, *c.manual, 2, "user-speaker-correction", "op"));
        }
        const auto result =
            project_speaker_display(c.with_timeline ? &timeline : nullptr, layer, c.turn, c.state, c.key);
        EXPECT_EQ(result.speakers, c.expected.speakers);
        EXPECT_EQ(result.primary, c.expected.primary);
        EXPECT_EQ(result.settledness, c.expected.settledness);
        EXPECT_EQ(result.evidence, c.expected.evidence);
        EXPECT_EQ(result.source, c.expected.source);
    }
}

TEST(SpeakerDisplay, SegmentationsAreDifferentTurns) {
    const SpeakerTimeline timeline = fixture();
    SpeakerOverrideLayer layer;
    // The source turn with the same number 1 has speakers in the fixture. If segmentation were
    // ignored, the result would be Acoustic instead of Automatic.
    layer.record_automatic(translation_turn(1), "X", 1, "provider-final");
    const auto result = project_speaker_display(&timeline, layer, translation_turn(1), TurnState::Settled, "K");
    EXPECT_EQ(result.source, DisplaySource::Automatic);
}

}  // namespace
}  // namespace halvet::display
