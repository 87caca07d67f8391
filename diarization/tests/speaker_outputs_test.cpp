/*
 * Checks what is derived from a speaker timeline snapshot: who spoke in each transcript turn, the
 * time totals, a version fingerprint and an export of the acoustic spans. The snapshots are built
 * in memory by fixture helpers, then go through one of two entry points: the caller declares the
 * audio source, or the source is read back from the revisions' source text. Results are compared
 * with literal values, down to exact JSON bytes, hashes and error texts, so a change in wording or
 * field order fails here. The tests share only constants and one fixture function, so they can run
 * in any order.
 */
#include "diarization/speaker_outputs.h"

#include "diarization/speaker_outputs_codec.h"
#include "diarization/tests/timeline_fixtures.h"
#include "diarization/timeline_codec.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace halvet {
namespace {

using test::raw_span;
using test::revision;
using test::source_turn;
using test::translation_turn;
using K = TranscriptAttributionKind;
constexpr auto kClean = EvidenceQuality::Clean;
constexpr auto kMixed = EvidenceQuality::Mixed;
constexpr auto kUncertain = EvidenceQuality::Uncertain;
// The two sources share a clock basis and differ only in the track, so a mismatch between them is
// one of track alone.
const ReconciliationSource kSystemSource{ReconciliationTrack::System, ReconciliationClockBasis::SourceAudio};
const ReconciliationSource kMicSource{ReconciliationTrack::Mic, ReconciliationClockBasis::SourceAudio};
// Parses as a final revision source: fixed prefix, track, clock basis, then a run id. Used as a
// revision's source text, it makes a stored timeline name its own track.
const std::string kMicFinal = "final-session-reconciliation/v1/mic/source_audio/run-1";
const std::string kSystemFinal = "final-session-reconciliation/v1/system/source_audio/run-1";

TEST(ReconciliationSource, FinalRevisionSources) {
    // Each row changes one part of the accepted form. The run id must not be empty but may itself
    // contain a slash, as "x/y" does; the track is case-sensitive, so "System" is refused; another
    // version or clock basis gives no source. A live source also gives nullopt rather than an
    // error.
    const std::vector<std::pair<std::string, std::optional<ReconciliationSource>>> cases = {
        {kMicFinal, kMicSource},
        {"final-session-reconciliation/v1/system/source_audio/x/y", kSystemSource},
        {"final-session-reconciliation/v1/system/source_audio/", std::nullopt},
        {"final-session-reconciliation/v1/system/source_audio", std::nullopt},
        {"final-session-reconciliation/v1/system/wall_clock/run", std::nullopt},
        {"final-session-reconciliation/v1/System/source_audio/run", std::nullopt},
        {"final-session-reconciliation/v1/system", std::nullopt},
        {"final-session-reconciliation/v2/system/source_audio/run", std::nullopt},
        {"live-diarizer", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ReconciliationSource::from_final_revision_source(text), expected);
    }
    // The exact text matters beyond logging: the source mismatch error in the Refusals test embeds
    // it for both sides.
    EXPECT_EQ(kMicSource.debug_string(), "ReconciliationSource { track: Mic, clock_basis: SourceAudio }");
}

// Every attribution case over one timeline; turns are listed out of order on purpose.
SpeakerTimelineSnapshot attribution_fixture() {
    // One span for each kind of evidence, ending at 9000 although the revision's range goes on to
    // 10000. That leaves 9000 to 10000 without a span, which is what turn 8 asks about. The
    // speakers "Z" and "a" differ in case so that the sort order of ids shows in the results.
    return SpeakerTimelineSnapshot{
        {revision(
            1, 0, 10000,
            {raw_span(0, 2000, {"A"}, "A", 1.0f, kClean), raw_span(2000, 4000, {"B"}, "B", 1.0f, kClean),
             raw_span(4000, 5000, {"A", "B"}, "A", 0.5f, kMixed), raw_span(5000, 6000, {}, std::nullopt, 0.5f, kMixed),
             raw_span(6000, 7000, {}, std::nullopt, 0.5f, kClean), raw_span(7000, 8000, {"Z"}, "Z", 0.5f, kMixed),
             raw_span(8000, 9000, {"a"}, "a", 0.5f, kUncertain)},
            "live-diarizer")},
        {{translation_turn(1), {0, 4000}},
         {source_turn(2), {1000, 5000}},
         {source_turn(3), {2000, 4000}},
         {source_turn(4), {5000, 6000}},
         {source_turn(5), {6000, 7000}},
         {source_turn(6), {7000, 8000}},
         {source_turn(7), {8000, 9000}},
         {source_turn(8), {9000, 10000}}}};
}

TEST(SpeakerOutputs, AttributionsActivityAndTotals) {
    // The only revision has a live source, which names no track, so the declared system source
    // stands.
    auto outputs = SpeakerOutputs::from_authoritative_timeline(kSystemSource, attribution_fixture());
    ASSERT_TRUE(outputs) << outputs.error().to_string();
    // Source turns come first by id and the translation turn last, whatever the order in the
    // snapshot. Two speakers one after the other, as in 0 to 4000, give Multiple; a turn that
    // reaches the shared span 4000 to 5000, as turn 2 does, gives Overlap instead.
    const std::vector<std::pair<TranscriptTurnRef, TranscriptSpeakerAttribution>> expected = {
        {source_turn(2), {K::Overlap, {"A", "B"}}},
        {source_turn(3), {K::Single, {"B"}}},  // touches A's span only at its end
        {source_turn(4), {K::Overlap, {}}},    // speakerless, mixed
        {source_turn(5), {K::Unresolved, {}}},
        {source_turn(6), {K::BoundaryPending, {"Z"}}},  // one speaker, mixed
        {source_turn(7), {K::BoundaryPending, {"a"}}},  // uncertain
        {source_turn(8), {K::Unresolved, {}}},          // no span at all
        {translation_turn(1), {K::Multiple, {"A", "B"}}},
    };
    // Must stop the test on a difference, since the loop below indexes both lists by the same i.
    ASSERT_EQ(outputs->transcript_attributions.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(outputs->transcript_attributions[i].turn, expected[i].first);
        EXPECT_EQ(outputs->transcript_attributions[i].attribution, expected[i].second);
        // The lookup by turn has to agree with the list, whatever the turn's position in it.
        EXPECT_EQ(outputs->authoritative_attribution_for(expected[i].first), expected[i].second);
    }
    // With an authoritative source present, a turn the timeline doesn't know is answered with
    // Unresolved and no speakers, not with nullopt.
    EXPECT_EQ(outputs->authoritative_attribution_for(source_turn(99)),
              (TranscriptSpeakerAttribution{K::Unresolved, {}}));

    // Per speaker: total, overlapped and clean time alone. A has 2000 alone plus 1000 shared, so
    // 3000, 1000 and 2000; B gets the same although A dominates the shared span. Z and a have no
    // clean time, as their spans are mixed and uncertain. Ids sort by byte, so "Z" comes before
    // "a".
    EXPECT_EQ(outputs->activity,
              (std::vector<SpeakerActivityDuration>{
                  {"A", 3000, 1000, 2000}, {"B", 3000, 1000, 2000}, {"Z", 1000, 0, 0}, {"a", 1000, 0, 0}}));
    // Covered time splits into attributed and unattributed: 7000 + 2000 = 9000. Overlap counts the
    // shared span and the speakerless mixed one, 1000 each, but not Z's mixed span, which names a
    // single speaker. Only the first of the two speakerless spans is mixed, hence 1000 for the
    // last total.
    EXPECT_EQ(outputs->covered_ms, 9000u);
    EXPECT_EQ(outputs->attributed_ms, 7000u);
    EXPECT_EQ(outputs->overlap_ms, 2000u);
    EXPECT_EQ(outputs->unattributed_ms, 2000u);
    EXPECT_EQ(outputs->unattributed_mixed_ms, 1000u);
    EXPECT_EQ(outputs->authoritative_source, kSystemSource);
    ASSERT_TRUE(outputs->version);
    EXPECT_EQ(outputs->version->timeline_revision, 1u);

    ASSERT_TRUE(outputs->acoustic_export);
    const auto& acoustic = *outputs->acoustic_export;
    EXPECT_EQ(acoustic.version, *outputs->version);
    // One exported span for each raw span, including those without a speaker. The ordinal is the
    // span's place in its revision, so the third one carries 2.
    ASSERT_EQ(acoustic.spans.size(), 7u);
    EXPECT_EQ(acoustic.spans[2],
              (AcousticSpanExport{kSystemSource, {4000, 5000}, {"A", "B"}, "A", 0.5f, kMixed, 1, "live-diarizer", 2}));

    // Outputs without an authoritative source (legacy meetings) answer nothing.
    EXPECT_EQ(SpeakerOutputs{}.authoritative_attribution_for(source_turn(2)), std::nullopt);
}

TEST(SpeakerOutputs, FingerprintGoldenVector) {
    const SpeakerTimelineSnapshot snapshot{
        {revision(1, 0, 1000, {raw_span(0, 1000, {"speaker-1"}, "speaker-1", 1.0f, kClean)}, "live-diarizer")}, {}};
    // The text is checked before the hashes because they are taken over it: a failure here points
    // at the serializer, one further down at the hashing.
    ASSERT_EQ(timeline_codec::serialize(snapshot),
              R"({"revisions":[{"revision":1,"replace_range":{"start_ms":0,"end_ms":1000},"source":"live-diarizer",)"
              R"("spans":[{"range":{"start_ms":0,"end_ms":1000},"speaker_ids":["speaker-1"],)"
              R"("dominant_speaker_id":"speaker-1","confidence":1.0,"evidence_quality":"clean"}]}],)"
              R"("transcript_associations":[]})");
    // SHA-256 of: u64le(6) "system" u64le(12) "source_audio" u64le(len) <the text above>, and likewise "mic".
    const std::string system = speaker_outputs_fingerprint(ReconciliationTrack::System, snapshot);
    // The length before each part keeps the boundaries between track, clock basis and text
    // unambiguous. Since the track is hashed too, the same text gives two unrelated values.
    const std::string mic = speaker_outputs_fingerprint(ReconciliationTrack::Mic, snapshot);
    EXPECT_EQ(system, "5f0b47cc81b9c365577dab2dc54450a151a9397d85c1fb484137a7b72ebc399e");
    EXPECT_EQ(mic, "9b850e030efd312da135b5c2c69e9b06c28dab86dd3f9f364e1dafb29f30e869");
    auto outputs = SpeakerOutputs::from_authoritative_timeline(kMicSource, snapshot);
    ASSERT_TRUE(outputs);
    EXPECT_EQ(outputs->version->fingerprint, mic);
}

TEST(SpeakerOutputs, AcousticExportBytes) {
    // The source here comes from the revision's own text, so no track is declared. The single span
    // has no speaker, which shows that an empty id list is written as [] and a missing dominant
    // speaker as null. The confidence 0.25 is exact in binary and prints without rounding digits.
    auto outputs = SpeakerOutputs::from_persisted_final_timeline(SpeakerTimelineSnapshot{
        {revision(3, 0, 10, {raw_span(0, 10, {}, std::nullopt, 0.25f, kMixed)}, kMicFinal)}, {}});
    ASSERT_TRUE(outputs) << outputs.error().to_string();
    const std::string text = speaker_outputs_codec::serialize(*outputs->acoustic_export);
    EXPECT_EQ(text,
              R"({"schema_version":1,"source":{"track":"mic","clock_basis":"source_audio"},"version":)"
              R"({"timeline_revision":3,"fingerprint":")" +
                  outputs->version->fingerprint +
                  R"("},"spans":[{"authoritative_source":{"track":"mic","clock_basis":"source_audio"},)"
                  R"("source_audio_range":{"start_ms":0,"end_ms":10},"speaker_ids":[],"dominant_speaker_id":null,)"
                  R"("confidence":0.25,"evidence_quality":"mixed","revision":3,"timeline_source":)"
                  R"("final-session-reconciliation/v1/mic/source_audio/run-1","ordinal":0}]})");
    // Reading the text back must restore an equal value, so nothing is lost in writing.
    EXPECT_EQ(speaker_outputs_codec::deserialize(text), *outputs->acoustic_export);
}

TEST(SpeakerOutputs, Refusals) {
    const SpeakerTimelineSnapshot empty{};
    const SpeakerTimelineSnapshot live_only{{revision(1, 0, 10, {}, "live-diarizer")}, {}};
    const SpeakerTimelineSnapshot mic_final{{revision(1, 0, 10, {}, kMicFinal)}, {}};
    // An earlier final revision isn't enough: the last one is live, so the stored timeline names
    // no source.
    const SpeakerTimelineSnapshot final_then_live{{revision(1, 0, 10, {}, kSystemFinal), revision(2, 0, 10, {})}, {}};
    // Carries the prefix of a final source but an unknown track. It is reported as malformed
    // rather than taken for a live source, whichever entry point is used.
    const SpeakerTimelineSnapshot bad_track{{revision(1, 0, 10, {}, "final-session-reconciliation/v1/tablet/x/y")}, {}};
    // Valid as a timeline only if the source check is skipped: the mismatch is reported first.
    const SpeakerTimelineSnapshot invalid_mic{{revision(0, 0, 10, {}, kMicFinal)}, {}};
    const SpeakerTimelineSnapshot invalid_live{{revision(0, 0, 10, {}, "live")}, {}};

    struct Case {
        const char* name;
        // Chooses the entry point as well as the source: a value goes to
        // from_authoritative_timeline, nullopt to from_persisted_final_timeline.
        std::optional<ReconciliationSource> declared;  // none: from_persisted_final_timeline
        const SpeakerTimelineSnapshot* snapshot;
        std::optional<std::string> error;  // none: accepted
    };
    const std::string mismatch =
        "declared authoritative source ReconciliationSource { track: System, clock_basis: SourceAudio } does not "
        "match timeline source ReconciliationSource { track: Mic, clock_basis: SourceAudio }";
    const std::string missing = "persisted speaker timeline has no authoritative track/clock metadata";
    // A live timeline is accepted under either declared track but refused when it has to name its
    // own. An empty one fails both ways with different texts: declared, it lacks a version;
    // persisted, it lacks a source.
    const std::vector<Case> cases = {
        {"empty, declared", kSystemSource, &empty, "speaker timeline has no authoritative version"},
        {"empty, persisted", std::nullopt, &empty, missing},
        {"live only, system", kSystemSource, &live_only, std::nullopt},
        {"live only, mic", kMicSource, &live_only, std::nullopt},
        {"live only, persisted", std::nullopt, &live_only, missing},
        {"mic final declared as system", kSystemSource, &mic_final, mismatch},
        {"mic final, persisted", std::nullopt, &mic_final, std::nullopt},
        {"last revision live", std::nullopt, &final_then_live, missing},
        {"unknown track", kSystemSource, &bad_track,
         "malformed final timeline source: final-session-reconciliation/v1/tablet/x/y"},
        {"unknown track, persisted", std::nullopt, &bad_track,
         "malformed final timeline source: final-session-reconciliation/v1/tablet/x/y"},
        {"mismatch before validity", kSystemSource, &invalid_mic, mismatch},
        {"invalid timeline", kSystemSource, &invalid_live, "invalid speaker timeline: NonIncreasingRevision(0)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto outputs = c.declared ? SpeakerOutputs::from_authoritative_timeline(*c.declared, *c.snapshot)
                                  : SpeakerOutputs::from_persisted_final_timeline(*c.snapshot);
        if (c.error) {
            ASSERT_FALSE(outputs);
            EXPECT_EQ(outputs.error().to_string(), *c.error);
        } else {
            ASSERT_TRUE(outputs) << outputs.error().to_string();
        }
        // Every stored refusal here is one of the source check alone.
        if (!c.declared) {
            auto source = SpeakerOutputs::persisted_final_source(c.snapshot->revisions);
            // Success maps to nullopt, so an accepted row and a refused one are compared by the
            // same line.
            EXPECT_EQ(source ? std::nullopt : std::optional(source.error().to_string()), c.error);
        }
    }
    // The same snapshot under two tracks differs only in the fingerprint.
    auto as_system = SpeakerOutputs::from_authoritative_timeline(kSystemSource, live_only);
    auto as_mic = SpeakerOutputs::from_authoritative_timeline(kMicSource, live_only);
    EXPECT_NE(as_system->version->fingerprint, as_mic->version->fingerprint);
    // Computing the outputs again gives the same fingerprint: it depends on nothing but the track
    // and the snapshot.
    EXPECT_EQ(as_system->version->fingerprint,
              SpeakerOutputs::from_authoritative_timeline(kSystemSource, live_only)->version->fingerprint);
}

// The whole entry point can be taken apart: find the source, rebuild the timeline, then attribute.
// The two ways must agree on all but the version and the acoustic export.
TEST(SpeakerOutputs, AttributionHalvesMatchTheWholeEntryPoint) {
    SpeakerTimelineSnapshot stored = attribution_fixture();
    stored.revisions.front().source = kMicFinal;
    auto whole = SpeakerOutputs::from_persisted_final_timeline(stored);
    ASSERT_TRUE(whole) << whole.error().to_string();
    auto source = SpeakerOutputs::persisted_final_source(stored.revisions);
    ASSERT_TRUE(source);
    EXPECT_EQ(*source, kMicSource);
    auto timeline = SpeakerTimeline::from_snapshot(stored);
    ASSERT_TRUE(timeline);
    // The attribution step fills neither of these, so they are cleared before the two results are
    // compared.
    whole->version.reset();
    whole->acoustic_export.reset();
    EXPECT_EQ(SpeakerOutputs::attributions_of(*source, *timeline), *whole);

    // A stored mic timeline with an earlier system-track final revision is refused before the rebuild.
    stored.revisions.insert(stored.revisions.begin(), revision(0, 0, 10, {}, kSystemFinal));
    // Looking at the last revision alone would accept this timeline, whose last source is a valid
    // mic one. Revision number 0 would also fail the rebuild, but the source check answers first.
    EXPECT_EQ(SpeakerOutputs::persisted_final_source(stored.revisions).error().kind,
              SpeakerOutputsErrorKind::SourceMismatch);
}

}  // namespace
}  // namespace halvet
