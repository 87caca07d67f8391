/*
 * Exercises the pass that takes a live speaker timeline and a candidate extending it, and either
 * appends one final revision or refuses with a typed error. Live history and the set of turns must
 * be unchanged, and stretches whose speakers differ need learning observations to back them. The
 * host wraps this pass: a refused candidate becomes a recorded failure beside the untouched
 * current timeline. Run ids and timeline fingerprints are digests of exact bytes, so later tests
 * pin those bytes and the JSON records that carry them.
 */
#include "diarization/reconciliation.h"

#include "base/hex.h"
#include "base/sha256.h"
#include "diarization/debug_text.h"
#include "diarization/tests/timeline_fixtures.h"
#include "diarization/timeline_codec.h"
#include "testing/test_paths.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

namespace halvet {
namespace {

using test::raw_span;
using test::revision;
using test::source_turn;
using test::span;
using test::translation_turn;
using ::testing::StartsWith;

// The two differ in the track alone. The source is part of a run's identity, so equal texts still
// give different run ids for them.
constexpr ReconciliationSource kMic{ReconciliationTrack::Mic, ReconciliationClockBasis::SourceAudio};
constexpr ReconciliationSource kSystem{ReconciliationTrack::System, ReconciliationClockBasis::SourceAudio};

// Read in binary so that the bytes compared are those of the file. A file that cannot be opened
// gives an empty string and no error, so callers must notice that themselves.
std::string fixture(const char* name) {
    std::ifstream in(testing::fixture_dir() / name, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// Takes two digits a byte, high digit first: "2f" is 2 * 16 + 15 = 47. A single character left at
// the end is ignored, which covers a newline after the digits.
std::string bytes_from_hex(std::string_view hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<char>(hex_digit_value(hex[i]) * 16 + hex_digit_value(hex[i + 1])));
    }
    return out;
}

// Dereferenced without a check because none of the three texts is blank, which is what make
// requires. The golden digest in FramedIdentity belongs to exactly these texts, so changing one
// here breaks it.
ReconciliationRunKey run_key(ReconciliationSource source = kMic) {
    return *ReconciliationRunKey::make("audio-7f3a", "halvet-diarizer@0.8.5:wespeaker",
                                       "speaker_sensitivity=balanced;silence_ms=700;track=Mic", source);
}

// The source that the reconciler must give its final revision, ending in the run id. The track is
// written out as mic, so a key for another track does not fit.
std::string final_source(const ReconciliationRunKey& key = run_key()) {
    return "final-session-reconciliation/v1/mic/source_audio/" + key.run_id();
}

// A decision that counts as a qualified clean observation of `id` over [start, end).
LearningDecision observation(uint64_t start, uint64_t end, std::string id) {
    // The single id, a weight above zero and the GlobalRecluster target are what make it qualify;
    // EdgeCases spoils each of them in turn.
    return LearningDecision{{start, end},
                            AcousticEvidence::CleanSingle,
                            {std::move(id)},
                            LearningAction::Learned,
                            0.5f,
                            {LearningTarget::SessionRepresentation, LearningTarget::GlobalRecluster},
                            LearningReason::CleanSingleSpeaker,
                            false,
                            false};
}

// The live timeline most cases start from: A then B, three turns stored out of turn order, the translation turn
// lying where no span is.
SpeakerTimelineSnapshot live_ab() {
    // Cases reach into this by index: transcript_associations[1] is source turn 2. Source turn 1
    // lies inside A's span and turn 2 inside B's, while the translation turn starts at 6000,
    // beyond the end at 4000, and so gets no speaker.
    return {{revision(1, 0, 4000, {span(0, 2000, {"A"}), span(2000, 4000, {"B"})})},
            {{translation_turn(0), {6000, 6500}}, {source_turn(2), {2000, 3500}}, {source_turn(1), {0, 1500}}}};
}

// Keeps the turns of live_ab and replaces its one revision, whose range stays 0 to 4000 however
// little of it the spans cover.
SpeakerTimelineSnapshot with_spans(std::vector<SpeakerSpanSpec> spans) {
    auto snapshot = live_ab();
    snapshot.revisions = {revision(1, 0, 4000, std::move(spans))};
    return snapshot;
}

// Adds behind the existing revisions and leaves those alone, since a candidate has to begin with
// the live history. The caller picks the revision numbers, and some cases pick a bad one to
// provoke an error.
SpeakerTimelineSnapshot extended(SpeakerTimelineSnapshot live, std::vector<SpeakerTimelineRevision> more) {
    for (auto& r : more) {
        live.revisions.push_back(std::move(r));
    }
    return live;
}

// The live timeline plus a stretch after it given to C.
SpeakerTimelineSnapshot uncovered_stretch() {
    // No live speaker exists from 4000 to 5000, so giving it to C is an acoustic change but not a
    // change from one clean speaker to another.
    return extended(live_ab(), {revision(2, 4000, 5000, {span(4000, 5000, {"C"})}, "final-pass")});
}

// Edits a copy taken by value, so a case can state its one difference as an expression inside a
// table.
template <typename F>
SpeakerTimelineSnapshot changed(SpeakerTimelineSnapshot snapshot, F change) {
    change(snapshot);
    return snapshot;
}

ReconciledTurnAttribution attribution(TranscriptTurnRef turn, std::optional<std::string> speaker) {
    return {turn, std::move(speaker)};
}

// Lists the turns as results do, source turns first and the translation turn last. That one has no
// speaker, because no span in these cases reaches 6000.
std::vector<ReconciledTurnAttribution> attributions(std::optional<std::string> first,
                                                    std::optional<std::string> second) {
    return {attribution(source_turn(1), first), attribution(source_turn(2), second),
            attribution(translation_turn(0), std::nullopt)};
}

// Cannot-link evidence proving each pair distinct, observed at the given range starts.
CannotLinkSnapshot links(std::vector<std::tuple<const char*, const char*, uint64_t>> pairs) {
    // Going through a graph gives a snapshot whose decisions the graph made itself, so it builds
    // again when the reconciler loads it.
    CannotLinkGraph graph;
    for (const auto& [a, b, start] : pairs) {
        CannotLinkCandidate seen{{start, start + 100},   "diarizer", {a, b}, 0.9f, EvidenceQuality::Mixed,
                                 IndependentCoactivity{}};
        // An ASSERT macro returns without a value and so cannot stand in a function that returns
        // one; EXPECT reports the failure and carries on.
        EXPECT_TRUE(graph.observe(std::move(seen), 0.5f));
    }
    return graph.snapshot();
}

// Holds just what cannot be worked out from a case's input; expected_result derives the rest.
struct Accepted {
    std::optional<std::vector<SpeakerSpanSpec>> final_spans;  // none: already applied
    AudioRange final_range;
    std::vector<ReconciledTurnAttribution> attributions;
    // Stretches whose speakers differ from the live ones, with touching stretches joined into one.
    std::vector<AudioRange> acoustic;
    // Those of the changes where one clean live speaker gave way to another.
    std::vector<AudioRange> clean;
    // Turns whose audio range moved, whether or not their speaker did.
    std::vector<TranscriptTurnRef> associations;
    // Counts distinct qualifying observations, needed or not: the already applied case changes no
    // audio and still counts 1.
    uint64_t qualified = 0;
};

// Live and candidate are separate snapshots, so a case can also break the rule that the second
// begins with the first.
struct Case {
    const char* name;
    SpeakerTimelineSnapshot live;
    SpeakerTimelineSnapshot candidate;
    std::vector<LearningDecision> decisions;
    CannotLinkSnapshot cannot_links;
    std::variant<std::string, Accepted> expected;  // the error text, or what the result holds
};

// Starts from the candidate and appends one revision numbered one above its last, so a candidate
// ending at 2 gives revision 3. For a case already applied, nothing is appended. Reading back()
// needs at least one revision, so a case that expects a final revision must have a candidate that
// is not empty.
ReconciliationResult expected_result(const Case& c, const Accepted& a) {
    ReconciliationResult result;
    result.timeline = c.candidate;
    if (a.final_spans) {
        result.timeline.revisions.push_back(revision(c.candidate.revisions.back().revision + 1, a.final_range.start_ms,
                                                     a.final_range.end_ms, *a.final_spans, final_source()));
    } else {
        result.disposition = ReconciliationDisposition::AlreadyApplied;
    }
    result.turn_attributions = a.attributions;
    // The two revision counts are those of the live timeline and of the result. An identical
    // candidate of one revision gives 1 and 2.
    result.audit = {run_key().run_id(),
                    kMic,
                    final_source(),
                    c.live.revisions.size(),
                    result.timeline.revisions.size(),
                    a.acoustic,
                    a.clean,
                    a.associations,
                    a.qualified};
    return result;
}

// Fixes, for each pair of timelines, either the exact error text or the whole result. An accepted
// final revision restates the candidate's current spans over the full extent, such as 0 to 4000,
// or 0 to 5000 once C's stretch is added, even where nothing has changed.
TEST(FinalSessionReconciler, EdgeCases) {
    const auto a = span(0, 2000, {"A"});
    const auto b = span(2000, 4000, {"B"});
    const auto c_after = span(4000, 5000, {"C"});
    // With A everywhere, later revisions are the sole source of change. B on 1000 to 2000 and C on
    // 2000 to 3500 touch, so they are reported as the one change 1000 to 3500. When C starts at
    // 2001 instead, one millisecond of A remains between them and two changes are reported.
    const auto live_a = with_spans({span(0, 4000, {"A"})});
    // Serves the collapse case: E replaces all four speakers, so both linked pairs fall together.
    // The error names C and D, the pair observed at 100 rather than the one at 300, with its two
    // names sorted although the evidence gave D first.
    const auto live_abcd =
        with_spans({span(0, 1000, {"A"}), span(1000, 2000, {"B"}), span(2000, 3000, {"C"}), span(3000, 4000, {"D"})});
    const auto uncovered_c = uncovered_stretch();
    // The final revision needs the number after the candidate's last one, and above this value
    // there is none.
    const uint64_t max_revision = std::numeric_limits<uint64_t>::max();
    // This decision and the next two all cover 4000 to 5000 for C, and each fails to qualify for a
    // reason of its own: two ids, zero weight, or no GlobalRecluster target. Action, weight and
    // reason are changed together so that the decision still passes validation; otherwise the case
    // would end in a Learning error.
    auto blocked_pair = observation(4000, 5000, "C");
    blocked_pair.speaker_ids = {"C", "D"};
    blocked_pair.evidence = AcousticEvidence::TwoSpeakerOverlap;
    blocked_pair.action = LearningAction::Blocked;
    blocked_pair.learning_weight = 0.0f;
    blocked_pair.reason = LearningReason::OverlappedSpeech;
    auto deferred = observation(4000, 5000, "C");
    deferred.action = LearningAction::Deferred;
    deferred.learning_weight = 0.0f;
    deferred.reason = LearningReason::ProvisionalWindow;
    auto not_reclustered = observation(4000, 5000, "C");
    not_reclustered.targets = {LearningTarget::SessionRepresentation};
    // Valid apart from its weight. It stands behind a good decision in its case, so one bad entry
    // must be enough to refuse the input.
    auto overweight = observation(0, 1000, "A");
    overweight.learning_weight = 1.5f;
    // Moves source turn 2 from 2000-3500 to 2500-3900. Both ranges lie within B's span, so the
    // speaker stays the same and just the audit's list of moved turns shows it.
    const auto moved_turn = [](SpeakerTimelineSnapshot& s) { s.transcript_associations[1].audio_range = {2500, 3900}; };

    // An observation backs a change if it names the new speaker and covers the stretch: for C on
    // 4000 to 5000, one from 3500 to 5500 will do and one ending at 4999 will not. Replacing one
    // clean speaker with another without such backing is MissingCleanEvidence; other changes
    // without it are UnqualifiedAcousticChange, including leaving a covered stretch empty. A mixed
    // live span is refused even with a matching observation.
    const Case cases[] = {
        {"identical candidate restated",
         live_ab(),
         live_ab(),
         {},
         {},
         Accepted{std::vector{a, b}, {0, 4000}, attributions("A", "B"), {}, {}, {}, 0}},
        {"cannot-linked speakers that stay themselves",
         live_ab(),
         live_ab(),
         {},
         links({{"A", "B", 100}}),
         Accepted{std::vector{a, b}, {0, 4000}, attributions("A", "B"), {}, {}, {}, 0}},
        {"already applied keeps changed associations",
         live_ab(),
         changed(extended(live_ab(), {revision(2, 0, 4000, {a, b}, final_source())}), moved_turn),
         {observation(0, 1000, "A")},
         {},
         Accepted{std::nullopt, {}, attributions("A", "B"), {}, {}, {source_turn(2)}, 1}},
        {"one live confidence altered",
         live_ab(),
         changed(live_ab(), [](auto& s) { s.revisions[0].spans[0].confidence = 0.8f; }),
         {},
         {},
         "LiveHistoryChanged"},
        {"live revision missing",
         live_ab(),
         changed(live_ab(), [](auto& s) { s.revisions.clear(); }),
         {},
         {},
         "LiveHistoryChanged"},
        {"turn dropped",
         live_ab(),
         changed(live_ab(), [](auto& s) { s.transcript_associations.pop_back(); }),
         {},
         {},
         "TranscriptAssociationsChanged"},
        {"turn added",
         live_ab(),
         changed(live_ab(),
                 [](auto& s) {
                     // The candidate may move a turn but must hold the same set of turns, so one
                     // extra is refused like one dropped or swapped.
                     s.transcript_associations.push_back({source_turn(3), {100, 200}});
                 }),
         {},
         {},
         "TranscriptAssociationsChanged"},
        {"turn replaced by another",
         live_ab(),
         changed(live_ab(), [](auto& s) { s.transcript_associations[1].turn = translation_turn(2); }),
         {},
         {},
         "TranscriptAssociationsChanged"},
        {"turn moved",
         live_ab(),
         changed(live_ab(), moved_turn),
         {},
         {},
         Accepted{std::vector{a, b}, {0, 4000}, attributions("A", "B"), {}, {}, {source_turn(2)}, 0}},
        {"uncovered stretch with a covering observation",
         live_ab(),
         uncovered_c,
         {observation(3500, 5500, "C")},
         {},
         Accepted{std::vector{a, b, c_after}, {0, 5000}, attributions("A", "B"), {{4000, 5000}}, {}, {}, 1}},
        {"uncovered stretch, observation one ms short",
         live_ab(),
         uncovered_c,
         {observation(4000, 4999, "C")},
         {},
         "UnqualifiedAcousticChange(AudioRange { start_ms: 4000, end_ms: 5000 })"},
        {"uncovered stretch, observation of another speaker",
         live_ab(),
         uncovered_c,
         {observation(4000, 5000, "B")},
         {},
         "UnqualifiedAcousticChange(AudioRange { start_ms: 4000, end_ms: 5000 })"},
        {"two-id, zero-weight and non-recluster decisions do not qualify",
         live_ab(),
         uncovered_c,
         {blocked_pair, deferred, not_reclustered},
         {},
         "UnqualifiedAcousticChange(AudioRange { start_ms: 4000, end_ms: 5000 })"},
        {"duplicate observations count once",
         live_ab(),
         uncovered_c,
         {observation(4000, 5000, "C"), observation(4000, 5000, "C")},
         {},
         Accepted{std::vector{a, b, c_after}, {0, 5000}, attributions("A", "B"), {{4000, 5000}}, {}, {}, 1}},
        {"covered stretch left uncovered",
         live_ab(),
         extended(live_ab(), {revision(2, 3000, 4000, {})}),
         {},
         {},
         "UnqualifiedAcousticChange(AudioRange { start_ms: 3000, end_ms: 4000 })"},
        {"clean A to B without evidence",
         live_ab(),
         extended(live_ab(), {revision(2, 0, 1000, {span(0, 1000, {"B"})})}),
         {observation(0, 1000, "A")},
         {},
         "MissingCleanEvidence(AudioRange { start_ms: 0, end_ms: 1000 })"},
        {"clean A to B with evidence",
         live_ab(),
         extended(live_ab(), {revision(2, 0, 1000, {span(0, 1000, {"B"})})}),
         {observation(0, 1000, "B")},
         {},
         Accepted{std::vector{span(0, 1000, {"B"}), span(1000, 2000, {"A"}), b},
                  {0, 4000},
                  attributions("B", "B"),
                  {{0, 1000}},
                  {{0, 1000}},
                  {},
                  1}},
        {"mixed live span never qualifies",
         with_spans({span(0, 2000, {"A", "B"}), b}),
         extended(with_spans({span(0, 2000, {"A", "B"}), b}), {revision(2, 0, 2000, {a})}),
         {observation(0, 2000, "A")},
         {},
         "UnqualifiedAcousticChange(AudioRange { start_ms: 0, end_ms: 2000 })"},
        {"adjacent changes coalesce",
         live_a,
         extended(live_a, {revision(2, 1000, 3500, {span(1000, 2000, {"B"}), span(2000, 3500, {"C"})})}),
         {observation(1000, 2000, "B"), observation(2000, 3500, "C")},
         {},
         Accepted{std::vector{span(0, 1000, {"A"}), span(1000, 2000, {"B"}), span(2000, 3500, {"C"}),
                              span(3500, 4000, {"A"})},
                  {0, 4000},
                  attributions("A", "C"),
                  {{1000, 3500}},
                  {{1000, 3500}},
                  {},
                  2}},
        {"changes one ms apart stay apart",
         live_a,
         extended(live_a, {revision(2, 1000, 2000, {span(1000, 2000, {"B"})}),
                           revision(3, 2001, 3000, {span(2001, 3000, {"C"})})}),
         {observation(1000, 2000, "B"), observation(2001, 3000, "C")},
         {},
         Accepted{std::vector{span(0, 1000, {"A"}), span(1000, 2000, {"B"}), span(2000, 2001, {"A"}),
                              span(2001, 3000, {"C"}), span(3000, 4000, {"A"})},
                  {0, 4000},
                  attributions("A", "C"),
                  {{1000, 2000}, {2001, 3000}},
                  {{1000, 2000}, {2001, 3000}},
                  {},
                  2}},
        {"cannot-link collapse named in the graph's order",
         live_abcd,
         extended(live_abcd, {revision(2, 0, 4000, {span(0, 4000, {"E"})})}),
         {observation(0, 4000, "E")},
         links({{"A", "B", 300}, {"D", "C", 100}}),
         R"(CannotLinkCollapsed { first: "C", second: "D" })"},
        {"placeholder spans restated without speakers",
         changed(live_ab(),
                 [](auto& s) {
                     // Spans without speakers are not restated as Clean: the first comes out as
                     // Uncertain, while the Mixed one keeps its quality. The final range runs to
                     // 4000 although the spans end at 2000, since the revision's own range counts.
                     s.revisions = {revision(1, 0, 4000,
                                             {raw_span(0, 1000, {}, std::nullopt, 0.5f, EvidenceQuality::Clean),
                                              raw_span(1000, 2000, {}, std::nullopt, 0.5f, EvidenceQuality::Mixed)})};
                 }),
         changed(live_ab(),
                 [](auto& s) {
                     // Must equal the live revision above field for field, or the case would end
                     // in LiveHistoryChanged before any span is restated.
                     s.revisions = {revision(1, 0, 4000,
                                             {raw_span(0, 1000, {}, std::nullopt, 0.5f, EvidenceQuality::Clean),
                                              raw_span(1000, 2000, {}, std::nullopt, 0.5f, EvidenceQuality::Mixed)})};
                 }),
         {},
         {},
         Accepted{std::vector{raw_span(0, 1000, {}, std::nullopt, 0.5f, EvidenceQuality::Uncertain),
                              raw_span(1000, 2000, {}, std::nullopt, 0.5f, EvidenceQuality::Mixed)},
                  {0, 4000},
                  attributions(std::nullopt, std::nullopt),
                  {},
                  {},
                  {},
                  0}},
        {"no revisions at all", {}, {}, {}, {}, "NoAcousticFacts"},
        {"final revision number overflows",
         live_ab(),
         extended(live_ab(), {revision(max_revision, 2000, 4000, {b})}),
         {},
         {},
         "RevisionOverflow"},
        {"invalid learning decision",
         live_ab(),
         live_ab(),
         {observation(0, 1000, "A"), overweight},
         {},
         "Learning(InvalidWeight)"},
        {"live snapshot does not build",
         changed(live_ab(),
                 [](auto& s) {
                     // live_ab already holds source turn 1, so this second entry keeps the
                     // snapshot from building. The error is the timeline's own and not
                     // TranscriptAssociationsChanged, because the snapshots are built before their
                     // turns are compared.
                     s.transcript_associations.push_back({source_turn(1), {0, 10}});
                 }),
         live_ab(),
         {},
         {},
         "Timeline(DuplicateTranscriptAssociation)"},
        {"candidate snapshot does not build",
         live_ab(),
         extended(live_ab(), {revision(1, 0, 10, {})}),
         {},
         {},
         "Timeline(NonIncreasingRevision(1))"},
        {"cannot-link snapshot does not build",
         live_ab(),
         live_ab(),
         {},
         CannotLinkSnapshot{2, {}, {}},
         "CannotLink(UnsupportedSnapshotVersion(2))"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case uses the same run key, which is what lets final_source() predict the source of
        // the final revision and lets the already applied case carry that source in advance.
        auto result = FinalSessionReconciler::reconcile({run_key(), c.live, c.candidate, c.decisions, c.cannot_links});
        if (const auto* text = std::get_if<std::string>(&c.expected)) {
            // The message after the assertion is evaluated only when the assertion fails, which is
            // when the result does hold a value to write.
            ASSERT_FALSE(result) << reconciliation::write_result(*result);
            EXPECT_EQ(result.error().to_string(), *text);
        } else {
            ASSERT_TRUE(result) << result.error().to_string();
            // Comparing the written records covers disposition, timeline, attributions and audit
            // at once, and a failure shows both texts.
            EXPECT_EQ(reconciliation::write_result(*result),
                      reconciliation::write_result(expected_result(c, std::get<Accepted>(c.expected))));
        }
    }
}

// Random live histories extended by revisions that hand stretches outside mixed live spans to one clean speaker,
// each backed by an observation.
TEST(FinalSessionReconciler, CleanExtensionsOfRandomHistoriesAreAccepted) {
    // The seed is fixed, so a failing round, named by the trace, fails again in the next run.
    std::mt19937_64 rng(38);
    const uint64_t length = 2000;
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        SpeakerTimeline live;
        // One counter numbers the live revisions and then the candidate's, so the numbers keep
        // rising across both as a timeline demands. A stretch that is skipped uses up no number.
        uint64_t number = 0;
        // Between one and five revisions, hence at least one: the end of the round picks a live
        // revision by a remainder of their count, which must not be zero.
        for (int i = 0, count = 1 + static_cast<int>(rng() % 5); i < count; ++i) {
            ASSERT_TRUE(live.replace_range(test::random_revision(rng, ++number, length)));
        }
        for (uint32_t turn = 0, turns = static_cast<uint32_t>(rng() % 4); turn < turns; ++turn) {
            // The start is at most 1899 and the length at most 100, so a turn ends by 1999, inside
            // the 2000 ms.
            const uint64_t start = rng() % (length - 100);
            ASSERT_TRUE(live.associate_transcript_turn(source_turn(turn), {start, start + 1 + rng() % 100}));
        }
        // Copied once the live timeline is complete, so the candidate begins with the same
        // revisions and turns, as the reconciler requires.
        SpeakerTimeline candidate = live;
        std::vector<LearningDecision> decisions;
        for (int extra = 0, count = static_cast<int>(rng() % 4); extra < count; ++extra) {
            const uint64_t start = rng() % (length - 1);
            // The start is at most 1998 and at least 1 ms is added before the cut at 2000, so the
            // stretch is not empty.
            const uint64_t end = std::min(length, start + 1 + rng() % 400);
            const auto& spans = live.current_spans();
            // Ranges are half-open, so the strict comparisons let a span that merely touches the
            // stretch pass. Stretches over mixed live spans are left out because no observation
            // can qualify a change there. The test looks at the live spans, since changes are
            // measured against those and not against earlier additions to the candidate.
            if (std::any_of(spans.begin(), spans.end(), [&](const SpeakerSpan& s) {
                    return s.evidence_quality == EvidenceQuality::Mixed && s.range.start_ms < end &&
                           s.range.end_ms > start;
                })) {
                continue;
            }
            std::vector<SpeakerSpanSpec> clean;
            // Cuts the stretch into pieces of 1 to 150 ms, each starting where the last ended, and
            // gives each piece an observation with the same range and speaker. `until` is at least
            // one past `at`, so the loop ends.
            for (uint64_t at = start; at < end;) {
                const uint64_t until = std::min(end, at + 1 + rng() % 150);
                // The letter may happen to be the live speaker; then there is no change to back
                // and the observation is merely spare.
                const std::string id = std::string(1, static_cast<char>('A' + rng() % 3));
                clean.push_back(span(at, until, {id}, id, 0.75f));
                decisions.push_back(observation(at, until, id));
                at = until;
            }
            ASSERT_TRUE(candidate.replace_range(revision(++number, start, end, std::move(clean), "final-pass")));
        }
        // The emptiness check comes first because front() needs a turn. The set of turns stays the
        // same and one range moves, which a candidate is allowed to do.
        if (!live.transcript_associations().empty() && rng() % 2) {
            const auto turn = live.transcript_associations().front().turn;
            ASSERT_TRUE(candidate.associate_transcript_turn(turn, {0, 1 + rng() % 100}));
        }
        const ReconciliationInput input{run_key(), live.snapshot(), candidate.snapshot(), decisions, {}};

        auto result = FinalSessionReconciler::reconcile(input);
        ASSERT_TRUE(result) << result.error().to_string();
        EXPECT_EQ(result->disposition, ReconciliationDisposition::Applied);
        // The result has to load as a timeline of its own, which demands a rising final number and
        // well-formed spans. Its last revision must then be the one that the reconciler added.
        auto rebuilt = SpeakerTimeline::from_snapshot(result->timeline);
        ASSERT_TRUE(rebuilt) << rebuilt.error().to_string();
        EXPECT_EQ(rebuilt->revisions().back().source, final_source());
        // Running the same input again must give the same bytes, so the outcome depends on nothing
        // but the input.
        auto again = FinalSessionReconciler::reconcile(input);
        ASSERT_TRUE(again);
        EXPECT_EQ(reconciliation::write_result(*again), reconciliation::write_result(*result));

        auto altered = input;
        // The index stays below the live count, so it hits a revision that both timelines share.
        // Altering one of the candidate's own additions would leave the live history intact.
        const size_t index = rng() % live.revisions().size();
        // The added quote keeps the source from being blank, so the snapshot still builds and the
        // refusal comes from the comparison of histories.
        altered.candidate_timeline.revisions[index].source += "'";
        auto refused = FinalSessionReconciler::reconcile(altered);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, ReconciliationErrorKind::LiveHistoryChanged);
    }
}

TEST(ReconciliationRunKey, FramedIdentity) {
    // The framed bytes of run_key(), written out independently, and their digest taken with sha256sum.
    const std::string golden = "2fa7c969169dbbfefc2f1dea9e3e77228538b16d0b837163462b8d3b9f6c43f9";
    const std::string framed = bytes_from_hex(fixture("reconciliation_run_key_framed.hex"));
    // Five fields, each behind an eight-byte length: 40 bytes of lengths plus 10 + 31 + 53 + 3 +
    // 12 = 109 bytes of text.
    ASSERT_EQ(framed.size(), 149u);
    EXPECT_EQ(sha256_hex(framed), golden);
    EXPECT_EQ(run_key().run_id(), golden);
    EXPECT_EQ(run_key().run_id(), run_key().run_id());

    // Joined without lengths, both keys would start with the same bytes "abc"; the length in front
    // of each field is what keeps them apart.
    const auto ab_c = ReconciliationRunKey::make("ab", "c", "cfg", kMic);
    const auto a_bc = ReconciliationRunKey::make("a", "bc", "cfg", kMic);
    ASSERT_TRUE(ab_c && a_bc);
    EXPECT_NE(ab_c->run_id(), a_bc->run_id());
    EXPECT_NE(run_key(kSystem).run_id(), run_key(kMic).run_id());

    const auto padded = ReconciliationRunKey::make(" audio-7f3a ", "halvet-diarizer@0.8.5:wespeaker",
                                                   "speaker_sensitivity=balanced;silence_ms=700;track=Mic", kMic);
    ASSERT_TRUE(padded);
    // The blank check does not trim: the padding is kept and hashed, so a padded text names a
    // different run.
    EXPECT_EQ(padded->audio_fingerprint, " audio-7f3a ");
    EXPECT_NE(padded->run_id(), golden);

    for (const char* blank : {"", "   ", "\t\n", "\u3000"}) {
        SCOPED_TRACE(blank);
        for (int position = 0; position < 3; ++position) {
            // Set up afresh for each position, so exactly one field is blank at a time and each of
            // the three is shown to be checked.
            std::string texts[3] = {"audio", "engine", "config"};
            texts[position] = blank;
            const auto refused = ReconciliationRunKey::make(texts[0], texts[1], texts[2], kMic);
            ASSERT_FALSE(refused);
            EXPECT_EQ(refused.error().to_string(), "EmptyRunKeyField");
        }
    }

    // Stored keys are read without the constructor: an empty field frames as eight zero bytes.
    auto stored = reconciliation::read_input(
        R"({"run_key":{"audio_fingerprint":"a","engine_version":"e","configuration_fingerprint":"",)"
        R"("source":{"track":"system","clock_basis":"source_audio"}},"live_timeline":{"revisions":[],)"
        R"("transcript_associations":[]},"candidate_timeline":{"revisions":[],"transcript_associations":[]},)"
        R"("learning_decisions":[],"cannot_links":{"version":1,"evidence":[],"decisions":[]}})");
    ASSERT_TRUE(stored) << stored.error();
    using namespace std::string_literals;
    // The lengths are little-endian: 6 for "system", and 0x0c, which is 12, for "source_audio".
    // The s suffix matters, because a plain literal turned into a string would end at its first
    // zero byte.
    const std::string bytes = "\x01\0\0\0\0\0\0\0a"s + "\x01\0\0\0\0\0\0\0e"s + std::string(8, '\0') +
                              "\x06\0\0\0\0\0\0\0system"s + "\x0c\0\0\0\0\0\0\0source_audio"s;
    EXPECT_EQ(stored->run_key.run_id(), sha256_hex(bytes));
}

TEST(ReconciliationTimelineFingerprint, GoldenAndRefusal) {
    // sha256sum of {"revisions":[],"transcript_associations":[]}
    const std::string empty_json = R"({"revisions":[],"transcript_associations":[]})";
    const std::string empty = "f66b64cc372c0f3a72f7f2adfcdcf50e3190eda3ce9e0c27c3d140604e968e0c";
    // The fingerprint is the SHA-256 of the timeline's JSON text, so hashing a text already
    // written gives the same value as hashing the timeline itself. Any change to the writer's
    // bytes would change it.
    EXPECT_EQ(reconciliation::timeline_fingerprint({}), empty);
    EXPECT_EQ(reconciliation::timeline_text_fingerprint(empty_json), empty);
    // Returns the text and its digest from one call, for callers that need both.
    auto with_text = reconciliation::fingerprinted_timeline_text({});
    ASSERT_TRUE(with_text);
    EXPECT_EQ(with_text->json, empty_json);
    EXPECT_EQ(with_text->fingerprint, empty);

    // Source turn 1 now appears twice. A snapshot that does not build gets no fingerprint, and
    // both functions refuse it with the same error.
    const auto doubled = changed(live_ab(), [](auto& s) {
        s.transcript_associations.push_back({source_turn(1), {100, 200}});
    });
    const auto refused = reconciliation::timeline_fingerprint(doubled);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "Timeline(DuplicateTranscriptAssociation)");
    const auto refused_text = reconciliation::fingerprinted_timeline_text(doubled);
    ASSERT_FALSE(refused_text);
    EXPECT_EQ(refused_text.error().to_string(), "Timeline(DuplicateTranscriptAssociation)");
}

TEST(CandidateFailure, BlankReasonsAreReplaced) {
    const std::string none = "candidate failure without diagnostic";
    // Blank includes Unicode white space such as U+00A0. Other reasons are kept as they are, so "
    // no audio " does not lose its padding.
    const std::pair<std::string, std::string> cases[] = {
        {"", none}, {"  ", none}, {"\u00a0\t", none}, {" no audio ", " no audio "}, {"x", "x"}};
    for (const auto& [reason, kept] : cases) {
        SCOPED_TRACE(reason);
        EXPECT_EQ(CandidateFailure::make(CandidateFailureStage::Runtime, reason),
                  (CandidateFailure{CandidateFailureStage::Runtime, kept}));
        // The shorthand for invalid output replaces blank reasons in the same way as make.
        EXPECT_EQ(CandidateFailure::invalid_output(reason),
                  (CandidateFailure{CandidateFailureStage::InvalidOutput, kept}));
    }
}

// Whatever happens to the candidate, finish hands back a timeline: the reconciled one with its
// result, or the current one unchanged with a failure that says why. The call itself fails only
// when a timeline cannot be fingerprinted.
TEST(FinalSessionReconciliationHost, Finish) {
    const auto current = live_ab();
    const std::string fingerprint = *reconciliation::timeline_fingerprint(current);
    // A caller holding both fingerprints gets the same answer for every input.
    const auto fingerprinted = [&](const ReconciliationInput& input) {
        // The second fingerprint is that of the timeline the candidate was built on, not of
        // `current`. Comparing the two is how a candidate made from another timeline is noticed.
        return FinalSessionReconciliationHost::finish(current, fingerprint, input,
                                                      *reconciliation::timeline_fingerprint(input.live_timeline));
    };
    // Runs the same refusal through both forms of finish and expects the current timeline and its
    // fingerprint back, no result, the given failure and a closing flag of true.
    const auto refused_with = [&](ReconciliationCandidate candidate, const CandidateFailure& failure) {
        const ReconciliationHostResult expected{current, fingerprint, std::nullopt, failure, true};
        // `input` points into `candidate`, so this form has to run before the candidate is moved
        // away below. A plain failure holds no live timeline to fingerprint and skips it.
        if (const auto* input = std::get_if<ReconciliationInput>(&candidate)) {
            auto given = fingerprinted(*input);
            ASSERT_TRUE(given) << given.error().to_string();
            EXPECT_EQ(*given, expected);
        }
        auto host = FinalSessionReconciliationHost::finish(current, std::move(candidate));
        ASSERT_TRUE(host) << host.error().to_string();
        EXPECT_EQ(*host, expected);
    };

    // A failure passed in comes back as it is, even one that a constructor would have replaced.
    refused_with(CandidateFailure{CandidateFailureStage::Initialization, "   "},
                 CandidateFailure{CandidateFailureStage::Initialization, "   "});
    // The input's live timeline has one revision more than `current`, so the fingerprints differ.
    // The reason shows that they are compared before the reconciler runs, which would have
    // answered LiveHistoryChanged, as the candidate lacks that revision.
    refused_with(ReconciliationInput{run_key(), extended(live_ab(), {revision(2, 0, 10, {})}), live_ab(), {}, {}},
                 {CandidateFailureStage::InvalidOutput, "candidate was produced from a different current timeline"});
    // An empty candidate does not begin with the live history; the text of the reconciler's error
    // becomes the reason of the failure.
    refused_with(ReconciliationInput{run_key(), live_ab(), {}, {}, {}},
                 {CandidateFailureStage::InvalidOutput, "LiveHistoryChanged"});
    // The reason keeps the error's range, so the stretch that lacked backing can be read from the
    // failure alone.
    refused_with(ReconciliationInput{run_key(), live_ab(), uncovered_stretch(), {}, {}},
                 {CandidateFailureStage::InvalidOutput,
                  "UnqualifiedAcousticChange(AudioRange { start_ms: 4000, end_ms: 5000 })"});

    const ReconciliationInput accepted{run_key(), live_ab(), live_ab(), {}, {}};
    const auto direct = FinalSessionReconciler::reconcile(accepted);
    ASSERT_TRUE(direct);
    auto host = FinalSessionReconciliationHost::finish(current, accepted);
    ASSERT_TRUE(host);
    // The timeline is the reconciled one, but the fingerprint is still that of `current`, from
    // before the final revision was added.
    EXPECT_EQ(*host, (ReconciliationHostResult{direct->timeline, fingerprint, *direct, std::nullopt, false}));
    EXPECT_EQ(fingerprinted(accepted), host);

    // Only fingerprints fail the call.
    const auto broken = changed(live_ab(), [](auto& s) { s.revisions[0].source = " "; });
    auto failed = FinalSessionReconciliationHost::finish(broken, CandidateFailure{});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(), "Timeline(EmptySource)");
    // The same error arises when the current timeline is sound and the one inside the input is
    // broken, since that one is fingerprinted too.
    failed = FinalSessionReconciliationHost::finish(current, ReconciliationInput{run_key(), broken, {}, {}, {}});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(), "Timeline(EmptySource)");
}

TEST(ReconciliationError, DisplayTexts) {
    using K = ReconciliationErrorKind;
    // Strings inside an error are quoted and escaped, so a quote within a speaker id cannot be
    // taken for its end. Errors from the timeline, cannot-link and learning layers keep their own
    // text inside the name of the layer. The host stores these texts as failure reasons, so a
    // change here shows up there.
    const std::pair<ReconciliationError, std::string> cases[] = {
        {ReconciliationError::of(K::EmptyRunKeyField), "EmptyRunKeyField"},
        {ReconciliationError::of(K::TranscriptAssociationsChanged), "TranscriptAssociationsChanged"},
        {ReconciliationError::of(K::NoAcousticFacts), "NoAcousticFacts"},
        {ReconciliationError::of(K::InvalidCandidateSpan), "InvalidCandidateSpan"},
        {ReconciliationError::missing_clean_evidence({1000, 2000}),
         "MissingCleanEvidence(AudioRange { start_ms: 1000, end_ms: 2000 })"},
        {ReconciliationError::cannot_link_collapsed("A", "B"), R"(CannotLinkCollapsed { first: "A", second: "B" })"},
        {ReconciliationError::cannot_link_collapsed("say \"hi\"", "back\\slash"),
         R"(CannotLinkCollapsed { first: "say \"hi\"", second: "back\\slash" })"},
        {ReconciliationError::timeline(TimelineError::invalid_range({5, 5})),
         "Timeline(InvalidRange { start_ms: 5, end_ms: 5 })"},
        {ReconciliationError::cannot_link(CannotLinkError::of(CannotLinkErrorKind::SameSpeaker)),
         "CannotLink(SameSpeaker)"},
        {ReconciliationError::learning(LearningDecisionError::UnsafeLearning), "Learning(UnsafeLearning)"},
    };
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(error.to_string(), text);
    }
}

TEST(DebugQuoted, EscapesQuotesBackslashesAndControls) {
    using namespace std::string_literals;
    const std::pair<std::string, std::string> cases[] = {
        {"", R"("")"},
        {"mic-speaker-1", R"("mic-speaker-1")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"t\tr\rn\n"s + '\0', R"("t\tr\rn\n\0")"},
        {"\x1b[0m\x7f", R"("\u{1b}[0m\u{7f}")"},
        {"\u0085 é 说", "\"\\u{85} é 说\""},
        {"bad\xff", "\"bad\uFFFD\""},
    };
    for (const auto& [text, quoted] : cases) {
        EXPECT_EQ(debug_quoted(text), quoted);
    }
}

// ---- Records

ReconciliationResult golden_result() {
    // Put together by hand, so the run id is plain text instead of a digest. The values aim at the
    // writer: a turn without a speaker, an empty list of clean changes, and a count at the top of
    // the 64-bit range, which must survive the round trip in full.
    const std::string source = "final-session-reconciliation/v1/mic/source_audio/run-1";
    return {
        ReconciliationDisposition::Applied,
        {{revision(1, 0, 2000, {span(0, 2000, {"A"})}, source)}, {{source_turn(1), {0, 1500}}}},
        {attribution(source_turn(1), "A"), attribution(translation_turn(0), std::nullopt)},
        {"run-1", kMic, source, 0, 1, {{0, 2000}}, {}, {translation_turn(0)}, std::numeric_limits<uint64_t>::max()}};
}

ReconciliationInput golden_input() {
    // The live timeline has a turn but no revision and the candidate has both, so the text shows
    // empty and filled lists. The last member is left at its default, which is written as a
    // version 1 snapshot with no evidence.
    return {*ReconciliationRunKey::make("a", "e", "c", kMic),
            {{}, {{source_turn(1), {0, 1500}}}},
            {{revision(1, 0, 2000, {span(0, 2000, {"A"})})}, {{source_turn(1), {0, 1500}}}},
            {observation(0, 2000, "A")},
            {}};
}

TEST(ReconciliationRecords, GoldenBytesAndRoundTrips) {
    const std::string result_text = fixture("reconciliation_result.json");
    // The helper reads an unopened file as an empty text, so this stops the test before the
    // comparisons turn into confusing failures.
    ASSERT_FALSE(result_text.empty());
    EXPECT_EQ(reconciliation::write_result(golden_result()), result_text);
    EXPECT_EQ(reconciliation::read_result(result_text), golden_result());
    // A turn without a speaker is written as null and not left out, although the reader accepts
    // both.
    EXPECT_THAT(result_text, ::testing::HasSubstr(R"("speaker_id":null)"));

    auto no_turns = golden_result();
    no_turns.turn_attributions.clear();
    // An empty list of attributions has to come back as an empty list.
    EXPECT_EQ(reconciliation::read_result(reconciliation::write_result(no_turns)), no_turns);

    const std::string input_text =
        R"({"run_key":{"audio_fingerprint":"a","engine_version":"e","configuration_fingerprint":"c",)"
        R"("source":{"track":"mic","clock_basis":"source_audio"}},)"
        R"("live_timeline":{"revisions":[],"transcript_associations":[{"turn":{"segmentation":"source",)"
        R"("sequence":1},"audio_range":{"start_ms":0,"end_ms":1500}}]},)"
        R"("candidate_timeline":{"revisions":[{"revision":1,"replace_range":{"start_ms":0,"end_ms":2000},)"
        R"("source":"live-diarizer","spans":[{"range":{"start_ms":0,"end_ms":2000},"speaker_ids":["A"],)"
        R"("dominant_speaker_id":"A","confidence":0.9,"evidence_quality":"clean"}]}],)"
        R"("transcript_associations":[{"turn":{"segmentation":"source","sequence":1},)"
        R"("audio_range":{"start_ms":0,"end_ms":1500}}]},)"
        R"("learning_decisions":[{"range":{"start_ms":0,"end_ms":2000},"evidence":"clean_single",)"
        R"("speaker_ids":["A"],"action":"learned","learning_weight":0.5,)"
        R"("targets":["session_representation","global_recluster"],"reason":"clean_single_speaker"}],)"
        R"("cannot_links":{"version":1,"evidence":[],"decisions":[]}})";
    // Fixes the order of the keys and the lack of white space along with the values. The two false
    // flags at the end of the learning decision are not written, so the reader has to restore them
    // as false.
    EXPECT_EQ(reconciliation::write_input(golden_input()), input_text);
    EXPECT_EQ(reconciliation::read_input(input_text), golden_input());

    // Splicing in a timeline text the caller already wrote gives the same bytes.
    EXPECT_EQ(reconciliation::write_input(golden_input(), timeline_codec::serialize(golden_input().live_timeline)),
              input_text);
    EXPECT_EQ(reconciliation::write_result(golden_result(), timeline_codec::serialize(golden_result().timeline)),
              result_text);
    EXPECT_EQ(reconciliation::write_result(no_turns, timeline_codec::serialize(no_turns.timeline)),
              reconciliation::write_result(no_turns));

    // Without its timeline the result is the same text less that member, and reads back whole with it.
    for (const auto& kept : {golden_result(), no_turns}) {
        std::string full = reconciliation::write_result(kept);
        // Takes the comma with it, so what remains is still valid JSON. The search relies on the
        // timeline standing in the record exactly as the codec writes it; if it were not found,
        // erase would throw.
        const std::string member = R"("timeline":)" + timeline_codec::serialize(kept.timeline) + ",";
        full.erase(full.find(member), member.size());
        const std::string apart = reconciliation::write_result_without_timeline(kept);
        EXPECT_EQ(apart, full);
        // The timeline comes from the caller, so the caller must keep the right one with the
        // shortened record.
        EXPECT_EQ(reconciliation::read_result_without_timeline(apart, kept.timeline), kept);
    }
    // The column is that of the closing brace, byte 25, where the first required key is found
    // lacking. The timeline is not what is complained about, as this reader does not expect it.
    EXPECT_EQ(reconciliation::read_result_without_timeline(R"({"disposition":"applied"})", {}).error(),
              "missing field `turn_attributions` at line 1 column 25");

    EXPECT_EQ(reconciliation::write_failure(CandidateFailure::invalid_output("LiveHistoryChanged")),
              R"({"stage":"invalid_output","reason":"LiveHistoryChanged"})");
    // Records use the snake_case name, while debug_name gives the enumerator's own spelling.
    EXPECT_EQ(reconciliation::to_string(CandidateFailureStage::Initialization), "initialization");
    EXPECT_EQ(reconciliation::debug_name(CandidateFailureStage::InvalidOutput), "InvalidOutput");
}

// Changes the first occurrence and leaves later ones. If the text is not found, the test fails but
// the input comes back unchanged, because replace would throw on a position of npos.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) {
        text.replace(at, from.size(), to);
    }
    return text;
}

TEST(ReconciliationRecords, ReaderRules) {
    const std::string result_text = fixture("reconciliation_result.json");
    const std::string input_text = reconciliation::write_input(golden_input());

    // An attribution without the key has no speaker.
    auto missing_speaker = reconciliation::read_result(replaced(result_text, R"(,"speaker_id":null)", ""));
    ASSERT_TRUE(missing_speaker) << missing_speaker.error();
    EXPECT_EQ(*missing_speaker, golden_result());

    // Removes the whole member with its comma, so the JSON stays valid and the complaint is about
    // the key. The key belongs to the inner audit object, whose brace closes one byte before the
    // outer one, hence size - 1 in the expected column.
    const std::string no_changed_associations =
        replaced(result_text, R"("changed_associations":[{"segmentation":"translation","sequence":0}],)", "");
    EXPECT_EQ(
        reconciliation::read_result(no_changed_associations).error(),
        fmt::format("missing field `changed_associations` at line 1 column {}", no_changed_associations.size() - 1));

    const std::string capital = replaced(input_text, R"("track":"mic")", R"("track":"Mic")");
    // Variant names are matched in exact case. find gives the zero-based place of the opening
    // quote; the closing quote of "Mic" is 4 further, and columns count from 1, which makes + 5.
    EXPECT_EQ(reconciliation::read_input(capital).error(),
              fmt::format("unknown variant `Mic`, expected `system` or `mic` at line 1 column {}",
                          capital.find(R"("Mic")") + 5));
    EXPECT_THAT(reconciliation::read_result(replaced(result_text, R"("applied")", R"("done")")).error(),
                StartsWith("unknown variant `done`, expected `applied` or `already_applied`"));
    // The extra key goes in front, so the record's own engine_version is the one reported as
    // repeated.
    EXPECT_THAT(
        reconciliation::read_input(replaced(input_text, R"("run_key":{)", R"("run_key":{"engine_version":"x",)"))
            .error(),
        StartsWith("duplicate field `engine_version`"));

    // Unknown keys are skipped at every level.
    std::string extra_input = replaced(input_text, "{", R"({"x":{"y":[1,{"z":null}]},)");
    extra_input = replaced(extra_input, R"("run_key":{)", R"("run_key":{"x":1,)");
    extra_input = replaced(extra_input, R"("source":{)", R"("source":{"x":"mic",)");
    extra_input = replaced(extra_input, R"("live_timeline":{)", R"("live_timeline":{"x":[],)");
    extra_input = replaced(extra_input, R"("cannot_links":{)", R"("cannot_links":{"x":true,)");
    EXPECT_EQ(reconciliation::read_input(extra_input), golden_input());
    std::string extra_result = replaced(result_text, "{", R"({"x":0,)");
    extra_result = replaced(extra_result, R"("audit":{)", R"("audit":{"x":[],)");
    extra_result = replaced(extra_result, R"("turn_attributions":[{)", R"("turn_attributions":[{"x":"y",)");
    // Including "track" in the pattern picks out the source object within the audit; the
    // revision's source of the same name is plain text.
    extra_result = replaced(extra_result, R"("source":{"track")", R"("source":{"x":2,"track")");
    EXPECT_EQ(reconciliation::read_result(extra_result), golden_result());
}

}  // namespace
}  // namespace halvet
