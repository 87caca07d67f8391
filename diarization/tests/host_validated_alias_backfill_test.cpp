/*
 * Checks the alias backfill code by comparing exact JSON text, digests, error strings and
 * resulting timelines. The stored proposal is read and rewritten first, then the records built
 * around it: the pending candidate with its host token, the audit and the decision. Digest tests
 * show which changes to a timeline, host state or proposal alter a fingerprint and which do not.
 * The last tests append validated alias spans as new revisions and find the part of a later
 * timeline that a proposal was computed on. Fallible calls are asserted to have succeeded before
 * their result is dereferenced in the test bodies, because reading a missing value would be
 * undefined.
 */
#include "diarization/host_validated_alias_backfill.h"

#include "diarization/tests/timeline_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace halvet {
namespace {

namespace hv = host_validated_alias_backfill;
using host_validated_alias_backfill::read_proposal;
using host_validated_alias_backfill::write_proposal;
using test::raw_span;
using test::revision;
using test::source_turn;
using test::span;

// Keys stand in the order the writer emits them and without spaces, since the text is compared
// byte for byte after a rewrite. Its digest is also fixed in the ProposalFingerprint test, so
// changing one character here means changing that digest too.
constexpr std::string_view kProposal =
    R"({"source_acoustic_fingerprint":"ab12","clean_clusters":[{"final_speaker_id":"speaker-1","observations":)"
    R"([{"observation_id":7,"evidence_record_id":3,"local_speaker":1,"source_range":{"start_ms":100,"end_ms":900},)"
    R"("confidence":0.85}]}],"trusted_alias_occurrences":[{"evidence_record_id":3,"source_range":)"
    R"({"start_ms":0,"end_ms":1000},"aliases":["mic-speaker-2","speaker-4"],"observation_anchors":[{"alias_id":)"
    R"("speaker-4","observation_id":7,"evidence_record_id":3,"local_speaker":1}],"confidence":0.9,)"
    R"("integrity":{"kind":"echo","correlation":0.5,"lag_ms":40}}],"unsafe_states":[],)"
    R"("binding_basis":"unordered_cooccurrence_set"})";

TEST(AcousticAliasBackfillProposal, EveryFieldRoundTripsToTheSameBytes) {
    auto proposal = read_proposal(kProposal);
    ASSERT_TRUE(proposal) << proposal.error();
    // Positional initialisers follow the declaration order of the structs, so reordering fields
    // there can shift values here. Comparing the decoded struct as well as the rewritten text
    // matters: a field dropped by both reader and writer, or swapped in both, could otherwise go
    // unnoticed.
    const AcousticAliasBackfillProposal expected{
        "ab12",
        {QualifiedCleanCluster{"speaker-1", {CleanBackfillObservation{7, 3, 1, {100, 900}, 0.85f}}}},
        {TrustedAliasOccurrence{3,
                                {0, 1000},
                                {"mic-speaker-2", "speaker-4"},
                                {AcousticAliasAnchor{"speaker-4", 7, 3, 1}},
                                0.9f,
                                EchoCoactivity{0.5f, 40}}},
        {},
        AliasBindingBasis::UnorderedCooccurrenceSet};
    EXPECT_EQ(*proposal, expected);
    // Confidences are floats and must be written with the shortest digits that restore them.
    // Widening 0.85f to double before printing would give 0.8500000238418579 instead of 0.85 and
    // break the byte comparison.
    EXPECT_EQ(write_proposal(*proposal), kProposal);
}

// The input has its keys in a different order, an unknown observed_sample key and no
// binding_basis. Reading accepts all three, and the rewrite puts the keys in fixed order, drops
// the unknown one and spells out the default basis, so the text changes although the known values
// do not.
TEST(AcousticAliasBackfillProposal, BasisDefaultsAndUnknownKeysDropOnRewrite) {
    auto proposal = read_proposal(
        R"({"observed_sample":5,"unsafe_states":["echo"],"trusted_alias_occurrences":[],"clean_clusters":[],)"
        R"("source_acoustic_fingerprint":"f"})");
    ASSERT_TRUE(proposal) << proposal.error();
    EXPECT_EQ(proposal->binding_basis, AliasBindingBasis::ExactTopology);
    EXPECT_EQ(write_proposal(*proposal),
              R"({"source_acoustic_fingerprint":"f","clean_clusters":[],"trusted_alias_occurrences":[],)"
              R"("unsafe_states":["echo"],"binding_basis":"exact_topology"})");
}

TEST(AcousticAliasBackfillProposal, DecodingErrorsNameTheKeyOrValueAndThePosition) {
    // Ends right after the last key's colon, so a case supplies that value and closes the object.
    // Error columns can then be derived from prefix.size() instead of being counted by hand.
    const std::string prefix =
        R"({"source_acoustic_fingerprint":"f","clean_clusters":[],"unsafe_states":[],"trusted_alias_occurrences":)";
    // Complete except for integrity, so the missing field is the first thing the reader can object
    // to. The absence is noticed when the occurrence object closes, and that brace is the third
    // character from the end, hence the size minus 2 in the expected column.
    const std::string occurrence = R"([{"evidence_record_id":3,"source_range":{"start_ms":0,"end_ms":1},"aliases":[],)"
                                   R"("observation_anchors":[],"confidence":0.9}]})";
    struct Case {
        const char* name;
        std::string text;
        std::string error;
    };
    // Columns count from 1 and point at the last character consumed. In the negative index case
    // the minus sign is column 119 and the digit 120; 1.5 ends one further, at 121. For the
    // unknown basis, the closing quote of "nearest" is the 28th character after the prefix. The
    // repeated key is reported at the closing quote of its second appearance, column 35, before
    // its value is read and before the other absent fields matter.
    const std::vector<Case> cases = {
        {"occurrence without integrity", prefix + occurrence,
         "missing field `integrity` at line 1 column " + std::to_string(prefix.size() + occurrence.size() - 2)},
        {"negative index",
         R"({"clean_clusters":[{"final_speaker_id":"a","observations":[{"observation_id":1,)"
         R"("evidence_record_id":1,"local_speaker":-1}]}]})",
         "invalid value: integer `-1`, expected u64 at line 1 column 120"},
        {"fractional index",
         R"({"clean_clusters":[{"final_speaker_id":"a","observations":[{"observation_id":1,)"
         R"("evidence_record_id":1,"local_speaker":1.5}]}]})",
         "invalid type: floating point `1.5`, expected u64 at line 1 column 121"},
        {"unknown basis", prefix + R"([],"binding_basis":"nearest"})",
         "unknown variant `nearest`, expected `exact_topology` or `unordered_cooccurrence_set` at line 1 column " +
             std::to_string(prefix.size() + 28)},
        {"repeated key", R"({"unsafe_states":[],"unsafe_states":[]})",
         "duplicate field `unsafe_states` at line 1 column 35"},
    };
    for (const Case& c : cases) {
        // Adds the case name to a failure message, since the assertions below are the same source
        // lines for each case. A failed ASSERT leaves the whole test, so the cases after it do not
        // run.
        SCOPED_TRACE(c.name);
        auto proposal = read_proposal(c.text);
        ASSERT_FALSE(proposal);
        EXPECT_EQ(proposal.error(), c.error);
    }
}

// ---- Stored records

constexpr std::string_view kToken =
    R"({"timeline_fingerprint":"tl","override_version":3,"roster_version":5,"state_fingerprint":"new"})";

// JSON form of the struct that audit() returns. The two must be edited together, because the
// decision and audit tests write one and expect the other.
constexpr std::string_view kAudit =
    R"({"source_acoustic_fingerprint":"src","host_timeline_fingerprint":"tl","override_version":3,)"
    R"("roster_version":5,"expected_host_state_fingerprint":"old","fresh_host_state_fingerprint":"new",)"
    R"("clean_speaker_ids":["speaker-a","speaker-b"],"alias_ids":["mic-1","mic-2"],"topology_anchors":)"
    R"([{"alias_id":"mic-1","observation_id":1,"final_speaker_id":"speaker-a"}],"unsafe_states":[],)"
    R"("binding_basis":"exact_topology"})";

// Returns a fresh value for each call, so the tests can move it into a decision without sharing
// state. The old and new fingerprints differ on purpose: a writer that mixed up the expected and
// the fresh host state would be caught.
AliasBackfillAudit audit() {
    return AliasBackfillAudit{"src",
                              "tl",
                              3,
                              5,
                              "old",
                              "new",
                              {"speaker-a", "speaker-b"},
                              {"mic-1", "mic-2"},
                              {AliasTopologyAnchor{"mic-1", 1, "speaker-a"}},
                              {},
                              AliasBindingBasis::ExactTopology};
}

TEST(AliasBackfillRecords, PendingCandidateRoundTripsAndNeedsBothKeys) {
    // Built from the two constants, so the nested proposal and token must be written exactly as
    // they are when written alone.
    const std::string text =
        R"({"proposal":)" + std::string(kProposal) + R"(,"expected_host_state":)" + std::string(kToken) + "}";
    auto pending = hv::read_pending(text);
    ASSERT_TRUE(pending) << pending.error();
    EXPECT_EQ(pending->expected_host_state, (HostAliasStateToken{"tl", 3, 5, "new"}));
    EXPECT_EQ(hv::write_pending(*pending), text);
    EXPECT_EQ(hv::write_token(pending->expected_host_state), kToken);

    // The proposal itself is complete, so the error must come from the outer object. It is raised
    // at that object's closing brace, the last character, which makes the column equal to the
    // text's size.
    const std::string without_token = R"({"proposal":)" + std::string(kProposal) + "}";
    auto missing = hv::read_pending(without_token);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(),
              "missing field `expected_host_state` at line 1 column " + std::to_string(without_token.size()));
    auto partial_token = hv::read_pending(R"({"proposal":)" + std::string(kProposal) +
                                          R"(,"expected_host_state":{"timeline_fingerprint":"tl"}})");
    ASSERT_FALSE(partial_token);
    // Three token fields are absent and the first in field order is the one named. Only the start
    // of the message is compared, which leaves the position open here.
    EXPECT_TRUE(partial_token.error().starts_with("missing field `override_version`")) << partial_token.error();
}

TEST(AliasBackfillRecords, DecisionsBeginWithTheirDispositionAndCarryOnlyTheirKeys) {
    const std::string timeline = R"({"revisions":[],"transcript_associations":[]})";
    // The bindings are given with speaker-b first and expected with speaker-a first, so the output
    // is ordered by speaker id and not by insertion.
    const AliasBackfillDecision applied =
        AppliedAliasBackfill{{}, {{"speaker-b", "mic-2"}, {"speaker-a", "mic-1"}}, audit()};
    EXPECT_EQ(hv::write_decision(applied), R"({"disposition":"applied","timeline":)" + timeline +
                                               R"(,"bindings":{"speaker-a":"mic-1","speaker-b":"mic-2"},"audit":)" +
                                               std::string(kAudit) + "}");
    // A rejected decision has a reason where the applied one has bindings, and neither writes the
    // other's key, not even as null. Both still carry a timeline and the audit.
    const AliasBackfillDecision rejected =
        RejectedAliasBackfill{{}, AliasBackfillRejectionReason::AliasObservedOutsideTrustedMixedSet, audit()};
    EXPECT_EQ(hv::write_decision(rejected), R"({"disposition":"rejected","timeline":)" + timeline +
                                                R"(,"reason":"alias_observed_outside_trusted_mixed_set","audit":)" +
                                                std::string(kAudit) + "}");
    EXPECT_EQ(hv::write_audit(audit()), kAudit);
}

TEST(AliasBackfillRecords, AuditListsAreSortedWithoutRepeats) {
    AcousticAliasBackfillProposal proposal;
    proposal.source_acoustic_fingerprint = "src";
    // The repeats and the reversed order test the cleaning of the lists: b, a, b must become a, b.
    // The aliases are spread over two occurrences and must be merged before repeats are removed,
    // giving mic-1 and mic-2 once each.
    proposal.clean_clusters = {{"speaker-b", {}}, {"speaker-a", {}}, {"speaker-b", {}}};
    proposal.trusted_alias_occurrences = {{1, {0, 1}, {"mic-2", "mic-1"}, {}, 0.9f, IndependentCoactivity{}},
                                          {2, {1, 2}, {"mic-1", "mic-2", "mic-1"}, {}, 0.9f, IndependentCoactivity{}}};
    proposal.unsafe_states = {"z-state", "a-state", "z-state"};
    proposal.binding_basis = AliasBindingBasis::UnorderedCooccurrenceSet;
    // Differs from the host token below in all four fields, which shows where the audit takes its
    // values. Only "old" survives from this token, as the expected state; the timeline
    // fingerprint, the versions 3 and 5 and the fresh state come from the host.
    const PendingAliasBackfill pending{proposal, {"tl-then", 2, 4, "old"}};
    HostAliasBindingSnapshot host;
    host.token = {"tl", 3, 5, "new"};
    const auto built = hv::build_audit(pending, host);
    // The first empty list holds the topology anchors, which stay empty because the occurrences
    // above have no observation anchors. The one after it holds the unsafe states, sorted and
    // without the second z-state.
    const AliasBackfillAudit expected{"src",
                                      "tl",
                                      3,
                                      5,
                                      "old",
                                      "new",
                                      {"speaker-a", "speaker-b"},
                                      {"mic-1", "mic-2"},
                                      {},
                                      {"a-state", "z-state"},
                                      AliasBindingBasis::UnorderedCooccurrenceSet};
    EXPECT_EQ(built, expected);
}

TEST(AliasBackfillRecords, ErrorTextsNameTheVariantAndQuoteTheirText) {
    using K = AliasBackfillErrorKind;
    struct Case {
        AliasBackfillError error;
        std::string text;
    };
    // Kinds that carry a detail print it in quotes and escape quotes and line breaks inside it, so
    // the result stays on one line. Kinds made with of() print the bare name without parentheses.
    const std::vector<Case> cases = {
        {AliasBackfillError::timeline("InvalidRange { start_ms: 5, end_ms: 5 }"),
         R"x(Timeline("InvalidRange { start_ms: 5, end_ms: 5 }"))x"},
        {{K::CannotLink, "say \"no\""}, R"x(CannotLink("say \"no\""))x"},
        {{K::HostState, "line\nbreak"}, R"x(HostState("line\nbreak"))x"},
        {AliasBackfillError::of(K::InvalidHostRoster), "InvalidHostRoster"},
        {AliasBackfillError::of(K::MissingManualTimelineAssociation), "MissingManualTimelineAssociation"},
        {AliasBackfillError::of(K::ProposalSourceTimelineNotFound), "ProposalSourceTimelineNotFound"},
        {AliasBackfillError::of(K::RevisionOverflow), "RevisionOverflow"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.to_string(), c.text);
    }
}

TEST(AliasBackfillRecords, CanonicalIds) {
    struct Case {
        const char* id;
        bool canonical;
    };
    // An id is canonical when it is not empty and has no whitespace at either end. Unicode spaces
    // count too, here U+3000 in front and U+00A0 behind, so an ASCII-only check would not pass.
    // Inner spaces are allowed, and ids beginning with multi-byte letters must not be taken for
    // padded ones.
    const std::vector<Case> cases = {
        {"", false},
        {" speaker-1", false},
        {"speaker-1 ", false},
        {"\tspeaker-1", false},
        {"speaker-1\n", false},
        {"\u3000speaker-1", false},
        {"speaker-1\u00a0", false},
        {"speaker 1", true},
        {"話者-1", true},
        {"Émilie", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hv::canonical_id(c.id), c.canonical) << '"' << c.id << '"';
    }
}

// ---- Fingerprints

TEST(HostAliasStateToken, DocumentBytesAndDigestAreFixedAndRosterReadOrderDoesNotMatter) {
    const SpeakerOverrideSnapshot overrides{
        3,
        {AutomaticSpeakerAttribution{source_turn(1), "z-1", 10, "provider-final"}},
        {ManualSpeakerOverride{test::translation_turn(2), "é-1", 20, "user-speaker-correction", "op-1"}}};
    // The colour is written as an unsigned decimal: 0xff3366cc becomes 4281558732. Its top bit is
    // set, so a signed 32-bit conversion would print a negative number and change the document.
    const HostAliasRosterRow linked{"z-1", "Speaker 1", 0xff3366ccu, "42", false};
    const HostAliasRosterRow renamed{"é-1", "Ana", 0, std::nullopt, true};
    // The same two rows are inserted in opposite orders. std::map keeps its keys sorted, so both
    // maps iterate alike; a container that kept insertion order or hashed would make the document
    // depend on how the roster was read.
    std::map<std::string, HostAliasRosterRow> read_forward;
    read_forward.emplace(linked.alias_id, linked);
    read_forward.emplace(renamed.alias_id, renamed);
    std::map<std::string, HostAliasRosterRow> read_backward;
    read_backward.emplace(renamed.alias_id, renamed);
    read_backward.emplace(linked.alias_id, linked);

    // Row order follows the bytes of the alias id, not alphabetical rules: z is 0x7a and é starts
    // with 0xc3 in UTF-8, so z-1 comes first. A missing person id is written as null and not left
    // out.
    EXPECT_EQ(hv::host_state_document("tl-fp", overrides, 5, read_forward, CannotLinkSnapshot{}),
              R"({"timeline_fingerprint":"tl-fp","overrides":{"version":3,"automatic":[{"turn":{"segmentation":)"
              R"("source","sequence":1},"speaker_id":"z-1","revised_at_ms":10,"revision_source":"provider-final"}],)"
              R"("manual_overrides":[{"turn":{"segmentation":"translation","sequence":2},"speaker_id":"é-1",)"
              R"("created_at_ms":20,"revision_source":"user-speaker-correction","operation_id":"op-1"}]},)"
              R"("roster_version":5,"roster_rows":{"z-1":{"alias_id":"z-1","default_label":"Speaker 1",)"
              R"("color":4281558732,"person_id":"42","has_custom_display":false},"é-1":{"alias_id":"é-1",)"
              R"("default_label":"Ana","color":0,"person_id":null,"has_custom_display":true}},)"
              R"("cannot_links":{"version":1,"evidence":[],"decisions":[]}})");
    auto token = hv::host_state_token("tl-fp", overrides, 5, read_forward, CannotLinkSnapshot{});
    ASSERT_TRUE(token);
    EXPECT_EQ(*token,
              (HostAliasStateToken{"tl-fp", 3, 5, "a8dd806b8756e047490e5169dff3f35f2035b01de1123983f592cf823cfde517"}));
    EXPECT_EQ(hv::host_state_token("tl-fp", overrides, 5, read_backward, CannotLinkSnapshot{}), token);
}

TEST(AcousticTimelineFingerprint, CoversTheCurrentSpansOnly) {
    // Revision 2 covers 0 to 10 with the same span that revision 1 already has there, so it adds a
    // revision without changing the current spans. The checks below rely on that.
    const SpeakerTimelineSnapshot base{
        {revision(1, 0, 20, {span(0, 10, {"a"}), raw_span(10, 20, {}, std::nullopt, 0.0f, EvidenceQuality::Uncertain)}),
         revision(2, 0, 10, {span(0, 10, {"a"})})},
        {}};
    auto fingerprint = hv::acoustic_timeline_fingerprint(base);
    ASSERT_TRUE(fingerprint);
    // SHA-256 of [{"range":{"start_ms":0,"end_ms":10},"speaker_ids":["a"],"dominant_speaker_id":"a",
    // "confidence_bits":1063675494,"evidence_quality":"clean"},{...,"speaker_ids":[],"dominant_speaker_id":null,
    // "confidence_bits":0,"evidence_quality":"uncertain"}]
    EXPECT_EQ(*fingerprint, "c48fb2db6001dc837df307ca29999497732163d6f673e656ccf4a59104403faa");

    // Changes revision numbers, a source and the transcript associations but no span. The numbers
    // still have to increase, 5 then 9, or the timeline would be refused as in the last check of
    // this test.
    auto renumbered = base;
    renumbered.revisions[0].revision = 5;
    renumbered.revisions[1].revision = 9;
    renumbered.revisions[1].source = "final-session-reconciliation/v1/mic";
    renumbered.transcript_associations = {{source_turn(1), {0, 10}}};
    EXPECT_EQ(hv::acoustic_timeline_fingerprint(renumbered), fingerprint);
    const SpeakerTimelineSnapshot one_revision{{revision(
        1, 0, 20, {span(0, 10, {"a"}), raw_span(10, 20, {}, std::nullopt, 0.0f, EvidenceQuality::Uncertain)})}};
    // Without revision 2 the current spans are the same two, so the digest must not reveal how
    // many revisions led to them.
    EXPECT_EQ(hv::acoustic_timeline_fingerprint(one_revision), fingerprint);

    auto last_bit = base;
    // Moves the confidence to the next representable float, from bits 1063675494 to 1063675495.
    // The digest has to change, which it might not if the confidence were rounded before hashing.
    last_bit.revisions[1].spans[0].confidence = std::nextafter(0.9f, 1.0f);
    EXPECT_NE(hv::acoustic_timeline_fingerprint(last_bit), fingerprint);

    auto invalid = base;
    // Both revisions now have number 1. The fingerprint is refused with the timeline's own error,
    // which names the repeated number, instead of being computed over an invalid history.
    invalid.revisions[1].revision = 1;
    auto refused = hv::acoustic_timeline_fingerprint(invalid);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), R"x(Timeline("NonIncreasingRevision(1)"))x");
}

TEST(ProposalFingerprint, IsTheDigestOfTheCompactProposalAndStagingKeepsIt) {
    auto proposal = read_proposal(kProposal);
    ASSERT_TRUE(proposal);
    const auto before = hv::proposal_fingerprint(*proposal);
    ASSERT_TRUE(before);
    EXPECT_EQ(*before, "bb831fc595d7217276fa28ad191fae29653d774dcdd376f515fa92d621734545");
    const auto staged = HostValidatedAliasBackfill::stage(*proposal, HostAliasStateToken{"tl", 3, 5, "new"});
    EXPECT_EQ(hv::proposal_fingerprint(staged.proposal), before);
    EXPECT_EQ(staged.expected_host_state, (HostAliasStateToken{"tl", 3, 5, "new"}));
    // Goes through the stored text and back. The digest must survive that, because a proposal read
    // later could otherwise no longer be matched by the fingerprint taken before staging.
    auto stored = hv::read_pending(hv::write_pending(staged));
    ASSERT_TRUE(stored);
    EXPECT_EQ(hv::proposal_fingerprint(stored->proposal), before);
}

// ---- Applying a backfill

TEST(ApplyCleanBackfill, OneRevisionPerSpanAfterTheLast) {
    const SpeakerTimelineSnapshot current{
        {revision(40, 0, 1000, {raw_span(0, 1000, {}, std::nullopt, 0.5f, EvidenceQuality::Uncertain)}),
         revision(41, 0, 100, {span(0, 100, {"speaker-9"})})},
        {{source_turn(4), {0, 50}}}};
    // The second and third spans touch at 400 but have different aliases and confidences; each
    // still becomes its own revision. With 41 as the last number present, they get 42, 43 and 44.
    const std::vector<ValidatedAliasSpan> spans = {
        {{100, 200}, 0.9f, "mic-1"}, {{300, 400}, 0.8f, "mic-2"}, {{400, 450}, 1.0f, "mic-1"}};
    auto applied = hv::apply_clean_backfill(current, spans);
    ASSERT_TRUE(applied) << applied.error().to_string();
    // Starts from a copy of the input, so the comparison also proves that the old revisions and
    // the transcript association come through unchanged and that the new ones are only appended.
    auto expected = current;
    for (uint64_t i = 0; i < spans.size(); ++i) {
        const auto& s = spans[i];
        expected.revisions.push_back(revision(42 + i, s.range.start_ms, s.range.end_ms,
                                              {raw_span(s.range.start_ms, s.range.end_ms, {s.alias_id}, s.alias_id,
                                                        s.confidence, EvidenceQuality::Clean)},
                                              "host-validated-alias-backfill/v1"));
    }
    EXPECT_EQ(*applied, expected);
}

TEST(ApplyCleanBackfill, FailsWholeInsteadOfWrappingOrPartlyApplying) {
    const std::vector<ValidatedAliasSpan> one = {{{100, 200}, 0.9f, "mic-1"}};
    // The last revision already has the largest uint64_t value. Adding 1 would wrap to 0 and break
    // the rule that revision numbers increase, so the call has to fail before it appends.
    const SpeakerTimelineSnapshot at_limit{
        {revision(std::numeric_limits<uint64_t>::max(), 0, 300, {span(0, 300, {"speaker-1"})})}, {}};
    auto overflow = hv::apply_clean_backfill(at_limit, one);
    ASSERT_FALSE(overflow);
    EXPECT_EQ(overflow.error(), AliasBackfillError::of(AliasBackfillErrorKind::RevisionOverflow));

    // The first span is valid and the second is empty, since its start equals its end. The result
    // holds only the error, so a caller cannot pick up a timeline with just the first span
    // applied.
    const std::vector<ValidatedAliasSpan> second_refused = {{{100, 200}, 0.9f, "mic-1"}, {{250, 250}, 0.9f, "mic-2"}};
    auto refused = hv::apply_clean_backfill(SpeakerTimelineSnapshot{}, second_refused);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), R"x(Timeline("InvalidRange { start_ms: 250, end_ms: 250 }"))x");
}

// ---- The proposal's source timeline

AcousticAliasBackfillProposal computed_on(const SpeakerTimelineSnapshot& source) {
    // Sets the fingerprint and leaves the other fields at their defaults. The source must be a
    // valid timeline, since the fingerprint result is dereferenced without a check.
    AcousticAliasBackfillProposal proposal;
    proposal.source_acoustic_fingerprint = *hv::acoustic_timeline_fingerprint(source);
    return proposal;
}

TEST(ProposalSourceTimeline, TheLongestMatchingPrefixWithTheCommittedAssociations) {
    // Revision 2 repeats the spans of revision 1 under another source, so prefixes of length 1 and
    // 2 have the same fingerprint. Revision 3 changes 0 to 50 to speaker-a and ends the match.
    const SpeakerTimelineSnapshot candidate{
        {revision(1, 0, 100, {span(0, 100, {"mic-1"})}), revision(2, 0, 100, {span(0, 100, {"mic-1"})}, "again"),
         revision(3, 0, 50, {span(0, 50, {"speaker-a"})}, "final")},
        {{source_turn(1), {0, 40}}}};
    const SpeakerTimelineSnapshot first{{candidate.revisions[0]}, {}};
    auto source = hv::proposal_source_timeline(candidate, computed_on(first));
    ASSERT_TRUE(source) << source.error().to_string();
    // The proposal was computed on one revision without associations, yet the answer has two
    // revisions and the candidate's associations. The fingerprint cannot tell the two prefixes
    // apart, so the longer one wins.
    const SpeakerTimelineSnapshot expected{{candidate.revisions[0], candidate.revisions[1]},
                                           candidate.transcript_associations};
    EXPECT_EQ(*source, expected);

    AcousticAliasBackfillProposal elsewhere;
    elsewhere.source_acoustic_fingerprint = std::string(64, '0');
    const auto not_found = AliasBackfillError::of(AliasBackfillErrorKind::ProposalSourceTimelineNotFound);
    EXPECT_EQ(hv::proposal_source_timeline(candidate, elsewhere), std::unexpected(not_found));
    // An empty candidate yields not found even though the proposal carries the fingerprint of an
    // empty timeline. A prefix of zero revisions therefore does not count as a match.
    EXPECT_EQ(hv::proposal_source_timeline(SpeakerTimelineSnapshot{}, computed_on(SpeakerTimelineSnapshot{})),
              std::unexpected(not_found));

    auto refused = candidate;
    // The numbers become 1, 2, 2. The first two revisions would still match the proposal, but the
    // whole candidate is checked, so an error after the matching prefix is reported too.
    refused.revisions[2].revision = 2;
    auto error = hv::proposal_source_timeline(refused, computed_on(first));
    ASSERT_FALSE(error);
    EXPECT_EQ(error.error().to_string(), R"x(Timeline("NonIncreasingRevision(2)"))x");
}

TEST(ProposalSourceTimeline, EqualsThePlainPrefixByPrefixDefinition) {
    // The fixed seed makes each run build the same 40 timelines, so a failing round can be
    // reproduced from its number.
    std::mt19937_64 rng(39);
    for (int round = 0; round < 40; ++round) {
        SpeakerTimelineSnapshot candidate;
        const uint64_t count = 1 + rng() % 12;
        for (uint64_t n = 1; n <= count; ++n) {
            // Small ranges over a short meeting, so that revisions often repeat what is already there.
            if (n > 1 && rng() % 3 == 0) {
                auto again = candidate.revisions.back();  // same spans again: another matching prefix
                // The copy needs the next number, because a repeated one would make the timeline
                // invalid and its fingerprint an error.
                again.revision = n;
                again.source = "again";
                candidate.revisions.push_back(std::move(again));
            } else {
                candidate.revisions.push_back(test::random_revision(rng, n, 200));
            }
        }
        // The plain definition: every prefix rebuilt and fingerprinted from scratch.
        std::vector<std::string> prefix_fingerprints;
        for (size_t length = 1; length <= candidate.revisions.size(); ++length) {
            const SpeakerTimelineSnapshot prefix{
                {candidate.revisions.begin(), candidate.revisions.begin() + static_cast<ptrdiff_t>(length)}, {}};
            prefix_fingerprints.push_back(*hv::acoustic_timeline_fingerprint(prefix));
        }
        AcousticAliasBackfillProposal proposal;
        // Picks the fingerprint of an existing prefix, so a match is certain and the lookup below
        // must succeed. The modulo is defined because count is at least 1.
        proposal.source_acoustic_fingerprint = prefix_fingerprints[rng() % prefix_fingerprints.size()];
        size_t longest = 0;
        for (size_t i = 0; i < prefix_fingerprints.size(); ++i) {
            if (prefix_fingerprints[i] == proposal.source_acoustic_fingerprint) {
                // Does not stop at the first match: later ones overwrite it, leaving the longest.
                // Index i stands for a prefix of i + 1 revisions.
                longest = i + 1;
            }
        }
        auto source = hv::proposal_source_timeline(candidate, proposal);
        ASSERT_TRUE(source) << source.error().to_string();
        EXPECT_EQ(source->revisions.size(), longest) << "round " << round;
        EXPECT_EQ(hv::acoustic_timeline_fingerprint(*source), proposal.source_acoustic_fingerprint);
    }
}

}  // namespace
}  // namespace halvet
