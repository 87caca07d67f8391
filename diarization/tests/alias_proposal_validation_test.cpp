/*
 * Checks when a proposal to rename two clean speakers to two live aliases is applied, and which
 * reason is given when it is not. Most of the rules are covered by one table, whose rows edit a
 * fresh scenario and go through a shared helper that stages the proposal against a host token and
 * reconciles it. The remaining tests look at the results themselves: bindings, audit data, the
 * revisions appended to the timeline, and errors as opposed to rejections. They also compare the
 * two entry points, one taking only the current timeline and the other a source timeline plus the
 * committed one. In both, the token staged with the proposal must still match the fresh host
 * state.
 */
#include "base/result.h"
#include "diarization/host_validated_alias_backfill.h"
#include "diarization/reconciliation.h"
#include "diarization/tests/alias_backfill_fixtures.h"
#include "diarization/tests/timeline_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace halvet {
namespace {

namespace hv = host_validated_alias_backfill;
using test::alias_mix;
using test::AliasScenario;
using test::clean_final;
using test::raw_span;
using test::revision;
using test::unattributed;

constexpr auto kExact = AliasBindingBasis::ExactTopology;
constexpr auto kUnordered = AliasBindingBasis::UnorderedCooccurrenceSet;

// Builds the snapshot through a real graph instead of filling it in by hand, so it has the version
// and shape that the validation accepts. The range [900, 950) lies clear of the scenario's spans;
// the pair of ids is what the cases depend on.
CannotLinkSnapshot cannot_link(const std::string& a, const std::string& b) {
    CannotLinkGraph graph;
    auto decision = graph.observe(
        CannotLinkCandidate{{900, 950}, "diarizer", {a, b}, 0.9f, EvidenceQuality::Mixed, IndependentCoactivity{}},
        0.5f);
    // An EXPECT is used because gtest's ASSERT macros return void and cannot stand in a function
    // that returns a value. If it fails, the test goes on with whatever the graph holds.
    EXPECT_TRUE(decision && decision->outcome == CannotLinkOutcome::Established);
    return graph.snapshot();
}

// Flattens the three possible endings into one string, so a table can compare them directly: the
// error's text, the rejection reason's name, or "applied". An error means that no decision was
// reached, whereas a rejection is a decision.
std::string outcome(const Expected<AliasBackfillDecision, AliasBackfillError>& decision) {
    if (!decision) {
        return decision.error().to_string();
    }
    if (const auto* rejected = std::get_if<RejectedAliasBackfill>(&*decision)) {
        return std::string(hv::to_string(rejected->reason));
    }
    return "applied";
}

using Tamper = std::function<void(PendingAliasBackfill&, HostAliasBindingSnapshot&)>;

// Re-validates the scenario's timeline as the current one, staged against the host state it shows.
Expected<AliasBackfillDecision, AliasBackfillError> reconcile(const AliasScenario& scenario,
                                                              const Tamper& tamper = {}) {
    const auto current = scenario.timeline();
    // A scenario whose own timeline is invalid ends here with a "fixture:" text. That matches no
    // expected reason, so a mistake in a test's spans cannot pass for the rejection it wanted.
    if (auto valid = SpeakerTimeline::from_snapshot(current); !valid) {
        return std::unexpected(AliasBackfillError::timeline("fixture: " + valid.error().to_string()));
    }
    // The host is built from the same timeline that is reconciled, so without a tamper the staged
    // and the fresh token agree and the proposal's own rules decide.
    auto host = scenario.host(current);
    auto pending = HostValidatedAliasBackfill::stage(scenario.proposal_on(current), host.token);
    // Runs after staging, which is what lets a case make the fresh host differ from the staged
    // token, or alter a value that staging has just filled in. Edits to the scenario come too
    // early for either.
    if (tamper) {
        tamper(pending, host);
    }
    return HostValidatedAliasBackfill::reconcile(current, std::move(pending), std::move(host));
}

// Shares record 20 with the first occurrence but lies on [700, 800), where the default timeline
// has no span. It carries no anchors, so cases on the exact basis have to add them.
TrustedAliasOccurrence second_occurrence(std::vector<std::string> aliases) {
    return TrustedAliasOccurrence{20, {700, 800}, std::move(aliases), {}, 0.9f, IndependentCoactivity{}};
}

// Rows are grouped by the kind of rule, A to G. Several rows also fix which rule wins when more
// than one could fire, so moving a check in the validation can change an expected reason even if
// the set of rejected proposals stays the same.
TEST(AliasProposalValidation, EachRuleRejectsWithItsReasonAndTheBoundariesPass) {
    struct Case {
        const char* name;
        AliasBindingBasis basis;
        // Edits the scenario before the timeline, host and proposal are computed from it, so all
        // three agree about the change. The tamper below is for changes that must make them
        // disagree.
        std::function<void(AliasScenario&)> change;
        std::string expected;
        Tamper tamper = {};
    };
    // Needed because change is called without a check, and calling an empty std::function throws
    // std::bad_function_call. An empty tamper is fine, since reconcile tests it first.
    const std::function<void(AliasScenario&)> nothing = [](AliasScenario&) {};
    // The reference return type is spelled out because a lambda would otherwise deduce a value and
    // return a copy, and the edits in the rows would never reach the scenario. The same holds for
    // the occurrence helper.
    const auto observation = [](AliasScenario& s, size_t cluster) -> CleanBackfillObservation& {
        return s.proposal.clean_clusters[cluster].observations[0];
    };
    const auto occurrence = [](AliasScenario& s) -> TrustedAliasOccurrence& {
        return s.proposal.trusted_alias_occurrences[0];
    };
    // The confidence rows pin an inclusive range from 0.8 to 1.0: 0.79 and 1.01 are rejected, 0.8f
    // and 1.0 pass. NaN compares false with everything, so a check written as "reject if below or
    // above" would let it through; it has to be "accept only if inside".
    const std::vector<Case> cases = {
        {"sound proposal, exact topology", kExact, nothing, "applied"},
        {"sound proposal, unordered set", kUnordered, nothing, "applied"},
        // Staleness and safety.
        {"fresh roster version differs", kExact, nothing, "stale_host_state",
         [](PendingAliasBackfill&, HostAliasBindingSnapshot& host) { ++host.token.roster_version; }},
        {"computed on other acoustics", kExact, nothing, "stale_timeline",
         [](PendingAliasBackfill& pending, HostAliasBindingSnapshot&) {
             // Done as a tamper because proposal_on fills this field in after the scenario has
             // been changed and would overwrite an earlier edit.
             pending.proposal.source_acoustic_fingerprint = std::string(64, '0');
         }},
        {"unsafe states", kExact, [](AliasScenario& s) { s.proposal.unsafe_states = {"echo_suspected"}; },
         "unsafe_proposal"},
        // A: clean clusters.
        {"three clusters", kExact,
         [](AliasScenario& s) {
             // The extra cluster is sound in itself, with a new observation id, a range of its own
             // and confidence 0.9, so the number of clusters is what gets it rejected.
             s.proposal.clean_clusters.push_back(
                 QualifiedCleanCluster{"speaker-c", {CleanBackfillObservation{3, 20, 2, {700, 800}, 0.9f}}});
         },
         "not_exactly_two_clean_clusters"},
        {"one id twice", kExact, [](AliasScenario& s) { s.proposal.clean_clusters[1].final_speaker_id = "speaker-a"; },
         "not_exactly_two_clean_clusters"},
        {"speaker- and spaces", kExact,
         [](AliasScenario& s) { s.proposal.clean_clusters[1].final_speaker_id = "speaker-   "; },
         "not_exactly_two_clean_clusters"},
        {"bare prefix", kExact, [](AliasScenario& s) { s.proposal.clean_clusters[1].final_speaker_id = "speaker-"; },
         "not_exactly_two_clean_clusters"},
        {"other prefix", kExact,
         [](AliasScenario& s) { s.proposal.clean_clusters[1].final_speaker_id = "mic-speaker-b"; },
         "not_exactly_two_clean_clusters"},
        {"confidence 0.79", kExact, [&](AliasScenario& s) { observation(s, 0).confidence = 0.79f; },
         "invalid_clean_evidence"},
        {"confidence 1.01", kExact, [&](AliasScenario& s) { observation(s, 0).confidence = 1.01f; },
         "invalid_clean_evidence"},
        {"confidence NaN", kExact,
         [&](AliasScenario& s) { observation(s, 0).confidence = std::numeric_limits<float>::quiet_NaN(); },
         "invalid_clean_evidence"},
        {"confidence 0.8f", kExact, [&](AliasScenario& s) { observation(s, 0).confidence = 0.8f; }, "applied"},
        {"confidence 1.0", kExact, [&](AliasScenario& s) { observation(s, 1).confidence = 1.0f; }, "applied"},
        {"evidence record 0", kExact, [&](AliasScenario& s) { observation(s, 0).evidence_record_id = 0; },
         "invalid_clean_evidence"},
        {"cluster without observations", kExact,
         [](AliasScenario& s) { s.proposal.clean_clusters[1].observations.clear(); }, "invalid_clean_evidence"},
        {"observation id in both clusters", kExact, [&](AliasScenario& s) { observation(s, 1).observation_id = 1; },
         "invalid_clean_evidence"},
        {"clean 100-200 and 199-300", kExact,
         [&](AliasScenario& s) {
             // Ranges are half-open, so [100, 200) and [199, 300) share the one position 199, and
             // that is already an overlap.
             observation(s, 0).source_range = {100, 200};
             observation(s, 1).source_range = {199, 300};
         },
         "invalid_clean_evidence"},
        {"clean 100-200 and 200-300", kExact,
         [&](AliasScenario& s) {
             // [100, 200) and [200, 300) touch without sharing a position, so they pass. The spans
             // have to move along, because a clean observation must be covered by an unattributed
             // stretch and the default timeline has nothing on [200, 300).
             observation(s, 1).source_range = {200, 300};
             s.spans = {unattributed(100, 200), unattributed(200, 300), alias_mix(300, 400)};
         },
         "applied"},
        // B: trusted occurrences.
        {"no trusted occurrence", kExact, [](AliasScenario& s) { s.proposal.trusted_alias_occurrences.clear(); },
         "missing_trusted_alias_set"},
        {"integrity echo", kExact,
         [&](AliasScenario& s) {
             // The occurrence keeps its confidence of 0.9, so the kind of coactivity alone causes
             // the rejection. Only the independent kind appears in rows that are applied.
             occurrence(s).integrity = EchoCoactivity{0.9f, 30};
         },
         "untrusted_alias_evidence"},
        {"integrity unknown", kExact, [&](AliasScenario& s) { occurrence(s).integrity = UnknownCoactivity{}; },
         "untrusted_alias_evidence"},
        {"three aliases", kExact, [&](AliasScenario& s) { occurrence(s).aliases.push_back("mic-3"); },
         "untrusted_alias_evidence"},
        {"one alias twice", kExact,
         [&](AliasScenario& s) {
             // The anchor of mic-2 is dropped as well, otherwise it would name an alias outside
             // the set and the row would be testing the foreign anchor rule instead.
             occurrence(s).aliases = {"mic-1", "mic-1"};
             occurrence(s).observation_anchors.pop_back();
         },
         "untrusted_alias_evidence"},
        {"occurrence record 0", kUnordered, [&](AliasScenario& s) { occurrence(s).evidence_record_id = 0; },
         "untrusted_alias_evidence"},
        {"occurrence confidence 0.79", kUnordered, [&](AliasScenario& s) { occurrence(s).confidence = 0.79f; },
         "untrusted_alias_evidence"},
        {"anchor under unordered set", kUnordered,
         [&](AliasScenario& s) {
             // This very anchor is correct under the exact basis; here its mere presence
             // contradicts the unordered basis.
             occurrence(s).observation_anchors = {AcousticAliasAnchor{"mic-1", 1, 20, 0}};
         },
         "untrusted_alias_evidence"},
        {"alias without anchor", kExact, [&](AliasScenario& s) { occurrence(s).observation_anchors.pop_back(); },
         "untrusted_alias_evidence"},
        {"anchor of another record", kExact,
         [&](AliasScenario& s) { occurrence(s).observation_anchors[1].evidence_record_id = 21; },
         "untrusted_alias_evidence"},
        {"anchor of a foreign alias", kExact,
         [&](AliasScenario& s) { occurrence(s).observation_anchors[1].alias_id = "mic-3"; },
         "untrusted_alias_evidence"},
        {"alias anchored twice in one occurrence", kExact,
         [&](AliasScenario& s) { occurrence(s).observation_anchors[1].alias_id = "mic-1"; },
         "untrusted_alias_evidence"},
        {"earlier anchor disagrees", kExact,
         [&](AliasScenario& s) {
             // The first occurrence ties mic-1 to observation 1 and this one ties it to
             // observation 2. Observation 2 exists and the record and local speaker fit it, so the
             // conflict shows only when anchors are compared across occurrences.
             auto again = second_occurrence({"mic-1", "mic-2"});
             again.observation_anchors = {AcousticAliasAnchor{"mic-1", 2, 20, 1}};
             s.proposal.trusted_alias_occurrences.push_back(again);
         },
         "untrusted_alias_evidence"},
        {"two alias pairs", kUnordered,
         [](AliasScenario& s) {
             // Sharing one alias is not enough: {mic-1, mic-3} and {mic-1, mic-2} are two sets,
             // and a proposal may bind only one pair.
             s.proposal.trusted_alias_occurrences.push_back(second_occurrence({"mic-1", "mic-3"}));
         },
         "multiple_alias_sets"},
        // C: aliases against clean speakers and the host.
        {"alias is a clean id", kUnordered,
         [&](AliasScenario& s) {
             // An id cannot be both the alias to bind and a clean speaker to be renamed. The
             // unordered basis is used so that no anchors need adjusting.
             occurrence(s).aliases = {"speaker-a", "mic-1"};
         },
         "alias_cluster_identity_overlap"},
        {"manual binding wins over person", kExact,
         [](AliasScenario& s) {
             // Both obstacles are set on the same alias, and the expected reason shows that the
             // manual binding is reported ahead of the linked person.
             s.roster.at("mic-1").person_id = "7";
             s.manual_speaker_ids = {"mic-1"};
         },
         "manual_binding"},
        {"person binding", kExact, [](AliasScenario& s) { s.roster.at("mic-1").person_id = "7"; }, "person_binding"},
        {"custom display", kExact, [](AliasScenario& s) { s.roster.at("mic-2").has_custom_display = true; },
         "custom_display_binding"},
        {"alias without roster row", kExact, [](AliasScenario& s) { s.roster.erase("mic-2"); },
         "missing_host_alias_row"},
        {"empty roster", kExact, [](AliasScenario& s) { s.roster.clear(); }, "missing_host_alias_row"},
        {"clean id without roster row, exact", kExact, [](AliasScenario& s) { s.roster.erase("speaker-a"); },
         "applied"},
        {"clean id without roster row, unordered", kUnordered, [](AliasScenario& s) { s.roster.erase("speaker-a"); },
         "missing_host_alias_row"},
        {"clean id linked to a person, unordered", kUnordered,
         [](AliasScenario& s) { s.roster.at("speaker-b").person_id = "3"; }, "person_binding"},
        // D: the aliases in the timeline.
        {"third identity", kExact,
         [](AliasScenario& s) {
             // The new span touches neither the clean stretches nor the trusted one. An id that is
             // neither alias nor clean speaker blocks the proposal wherever it occurs in the live
             // timeline.
             s.spans.push_back(raw_span(700, 800, {"speaker-z"}, "speaker-z", 0.9f, EvidenceQuality::Clean));
         },
         "third_identity"},
        {"third id beside the aliases", kExact,
         [](AliasScenario& s) {
             // The trusted range and both aliases are still there, so it is the extra id that
             // counts, and it is reported as a third identity and not as an alias seen outside its
             // set.
             s.spans[1] = alias_mix(300, 400, {"mic-1", "mic-2", "speaker-z"});
         },
         "third_identity"},
        {"mixed alias span off a trusted range", kExact,
         [](AliasScenario& s) { s.spans.push_back(alias_mix(700, 800)); }, "alias_observed_outside_trusted_mixed_set"},
        {"alias span not mixed", kExact,
         [](AliasScenario& s) {
             // Range, ids and confidence all match the trusted occurrence; only the quality
             // differs. Both aliases together are not enough unless the span is Mixed.
             s.spans[1] = raw_span(300, 400, {"mic-1", "mic-2"}, "mic-1", 0.9f, EvidenceQuality::Uncertain);
         },
         "alias_observed_outside_trusted_mixed_set"},
        {"one alias alone", kExact, [](AliasScenario& s) { s.spans[1] = alias_mix(300, 400, {"mic-1"}); },
         "alias_observed_outside_trusted_mixed_set"},
        {"alias span confidence 0.79", kExact,
         [](AliasScenario& s) {
             // The occurrence in the proposal still says 0.9. The 0.8 minimum is applied to the
             // span in the timeline as well, so a strong claim cannot cover for a weak span.
             s.spans[1] = alias_mix(300, 400, {"mic-1", "mic-2"}, 0.79f);
         },
         "alias_observed_outside_trusted_mixed_set"},
        {"trusted occurrence without its span", kExact,
         [](AliasScenario& s) {
             // The reverse of the alias rows above: here the proposal names a trusted stretch that
             // the timeline does not show, so the occurrence is what fails.
             s.spans = {unattributed(100, 200), unattributed(500, 600)};
         },
         "untrusted_alias_evidence"},
        {"speakerless mixed span off a trusted range", kExact,
         [](AliasScenario& s) { s.spans.push_back(unattributed(700, 800, EvidenceQuality::Mixed)); },
         "untrusted_alias_evidence"},
        // E: the clean stretches.
        {"half-covered clean observation", kExact, [](AliasScenario& s) { s.spans[0] = unattributed(100, 150); },
         "invalid_clean_evidence"},
        {"clean speakerless span under an observation", kExact,
         [](AliasScenario& s) { s.spans[0] = unattributed(100, 200, EvidenceQuality::Clean); },
         "invalid_clean_evidence"},
        {"clean observation over the alias stretch", kExact,
         [&](AliasScenario& s) {
             // The observation now covers a stretch where mic-1 and mic-2 are already named. That
             // is reported as a third identity, not as invalid clean evidence.
             observation(s, 0).source_range = {300, 400};
         },
         "third_identity"},
        // F: bindings.
        {"anchor to an unknown observation", kExact,
         [&](AliasScenario& s) { occurrence(s).observation_anchors[0].observation_id = 9; }, "invalid_clean_evidence"},
        {"anchor's local speaker differs", kExact,
         [&](AliasScenario& s) { occurrence(s).observation_anchors[0].local_speaker = 5; }, "untrusted_alias_evidence"},
        {"two aliases on one cluster", kExact,
         [&](AliasScenario& s) {
             // The anchor agrees with observation 1 in id, record and local speaker, so it is
             // valid on its own. Together with the first anchor it binds both aliases to speaker-a
             // and leaves speaker-b with none.
             occurrence(s).observation_anchors[1] = AcousticAliasAnchor{"mic-2", 1, 20, 0};
         },
         "invalid_clean_evidence"},
        // G: cannot-link evidence.
        {"cannot-link on the bound pair, exact", kExact,
         [](AliasScenario& s) { s.cannot_links = cannot_link("speaker-a", "mic-1"); }, "cannot_link_conflict"},
        {"cannot-link on an unbound pair, exact", kExact,
         [](AliasScenario& s) { s.cannot_links = cannot_link("speaker-b", "mic-1"); }, "applied"},
        {"cannot-link on the bound pair, unordered", kUnordered,
         [](AliasScenario& s) { s.cannot_links = cannot_link("mic-2", "speaker-b"); }, "cannot_link_conflict"},
        {"cannot-link with the other clean speaker, unordered", kUnordered,
         [](AliasScenario& s) { s.cannot_links = cannot_link("speaker-b", "mic-1"); }, "cannot_link_conflict"},
        {"cannot-link snapshot of an unknown version", kExact, [](AliasScenario& s) { s.cannot_links.version = 9; },
         "cannot_link_conflict"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each row, since change edits it in place and one row's fault would
        // otherwise leak into the next.
        AliasScenario scenario(c.basis);
        c.change(scenario);
        // EXPECT lets the remaining rows run after a mismatch, and the trace set above names the
        // row that failed.
        EXPECT_EQ(outcome(reconcile(scenario, c.tamper)), c.expected);
    }
}

// Calls the validation directly, because the reconcile helper would stop at its own fixture check
// and never get there.
TEST(AliasProposalValidation, ATimelineThatDoesNotRebuildIsUnsafe) {
    AliasScenario scenario;
    const auto good = scenario.timeline();
    auto broken = good;
    // Repeats revision number 1, while numbers must increase, so the timeline cannot be rebuilt.
    // Proposal and host are taken from the good one because their fingerprints cannot be computed
    // on this one.
    broken.revisions.push_back(revision(1, 0, 10, {}));
    auto result = hv::validate_proposal_evidence(broken, scenario.proposal_on(good), scenario.host(good));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), AliasBackfillRejectionReason::UnsafeProposal);
}

// Without anchors nothing says which alias belongs to which speaker, so the pairing comes from
// sorting both sides: speaker-a gets mic-1 and speaker-b gets mic-2, even though the occurrence
// lists mic-2 first.
TEST(AliasProposalValidation, UnorderedAliasesBindByByteOrder) {
    AliasScenario scenario(kUnordered);
    scenario.proposal.trusted_alias_occurrences[0].aliases = {"mic-2", "mic-1"};
    const auto current = scenario.timeline();
    auto validated = hv::validate_proposal_evidence(current, scenario.proposal_on(current), scenario.host(current));
    ASSERT_TRUE(validated);
    const std::map<std::string, std::string> bindings = {{"speaker-a", "mic-1"}, {"speaker-b", "mic-2"}};
    EXPECT_EQ(validated->bindings, bindings);
    EXPECT_TRUE(validated->topology_anchors.empty());
    // Each span takes its range and confidence from the clean observation, not from the trusted
    // occurrence, and only the id comes from the alias.
    const std::vector<ValidatedAliasSpan> spans = {{{100, 200}, 0.9f, "mic-1"}, {{500, 600}, 0.85f, "mic-2"}};
    EXPECT_EQ(validated->spans, spans);
}

// Bindings follow the anchors, so swapping the clusters must change neither them nor the
// revisions. If the output followed the list, [500, 600) would become revision 2.
TEST(HostValidatedAliasBackfill, ReconcileWritesEachCleanStretchUnderItsAlias) {
    AliasScenario scenario;
    // Listed out of time order: the spans come out sorted.
    std::swap(scenario.proposal.clean_clusters[0], scenario.proposal.clean_clusters[1]);
    auto decision = reconcile(scenario);
    ASSERT_TRUE(decision) << decision.error().to_string();
    const auto* applied = std::get_if<AppliedAliasBackfill>(&*decision);
    ASSERT_NE(applied, nullptr);
    const std::map<std::string, std::string> bindings = {{"speaker-a", "mic-1"}, {"speaker-b", "mic-2"}};
    EXPECT_EQ(applied->bindings, bindings);
    const std::vector<AliasTopologyAnchor> anchors = {{"mic-1", 1, "speaker-a"}, {"mic-2", 2, "speaker-b"}};
    EXPECT_EQ(applied->audit.topology_anchors, anchors);
    // The result is the current timeline with revisions appended, and nothing before them is
    // rewritten. Each new revision covers just its clean stretch, [100, 200) and then [500, 600),
    // so the mixed stretch between them stays as it was.
    auto expected = scenario.timeline();
    expected.revisions.push_back(
        revision(2, 100, 200, {clean_final(100, 200, "mic-1", 0.9f)}, "host-validated-alias-backfill/v1"));
    expected.revisions.push_back(
        revision(3, 500, 600, {clean_final(500, 600, "mic-2", 0.85f)}, "host-validated-alias-backfill/v1"));
    EXPECT_EQ(applied->timeline, expected);
}

// With two faults present at once, the reason returned shows which check comes first: reconcile
// looks at the timeline before the proposal's unsafe states, and reconcile_candidate the other way
// round.
TEST(HostValidatedAliasBackfill, CheckOrderDiffersBetweenTheEntries) {
    // Unsafe, and the current timeline is not the one the host token was taken on.
    AliasScenario scenario;
    scenario.proposal.unsafe_states = {"overlap_unresolved"};
    const auto current = scenario.timeline();
    auto host = scenario.host(current);
    // Changed before staging, so the staged and the fresh token still agree with each other. The
    // mismatch is between the token and the timeline passed in, which gives a stale timeline and
    // not a stale host state.
    host.token.timeline_fingerprint = std::string(64, 'f');
    const auto pending = HostValidatedAliasBackfill::stage(scenario.proposal_on(current), host.token);

    EXPECT_EQ(outcome(HostValidatedAliasBackfill::reconcile(current, pending, host)), "stale_timeline");
    EXPECT_EQ(outcome(HostValidatedAliasBackfill::reconcile_candidate(current, current, pending, host)),
              "unsafe_proposal");
}

// The version number alone does not prove that the roster is unchanged. The token's state
// fingerprint covers the rows themselves, so an edited label is noticed while the version stays at
// 4.
TEST(HostValidatedAliasBackfill, AChangedRosterRowMakesTheCandidateStale) {
    AliasScenario scenario;
    const auto current = scenario.timeline();
    // Has to be taken before the row is edited below, as host() reads the roster at the moment of
    // the call.
    const auto staged = scenario.host(current);
    const auto pending = HostValidatedAliasBackfill::stage(scenario.proposal_on(current), staged.token);
    scenario.roster.at("mic-1").default_label = "Alice";  // same roster version, changed row
    const auto fresh = scenario.host(current);

    auto decision = HostValidatedAliasBackfill::reconcile(current, pending, fresh);
    ASSERT_TRUE(decision);
    const auto* rejected = std::get_if<RejectedAliasBackfill>(&*decision);
    ASSERT_NE(rejected, nullptr);
    EXPECT_EQ(rejected->reason, AliasBackfillRejectionReason::StaleHostState);
    // A rejection hands back the current timeline unchanged, so a caller can go on with it, and
    // the audit keeps both fingerprints to show what differed.
    EXPECT_EQ(rejected->timeline, current);
    EXPECT_EQ(rejected->audit.expected_host_state_fingerprint, staged.token.state_fingerprint);
    EXPECT_EQ(rejected->audit.fresh_host_state_fingerprint, fresh.token.state_fingerprint);
    EXPECT_NE(staged.token.state_fingerprint, fresh.token.state_fingerprint);
    EXPECT_TRUE(rejected->audit.topology_anchors.empty());
}

// A current timeline that cannot be rebuilt is a failure of the call, not a rejection, so
// outcome() yields the error's text. For reconcile_candidate that holds even when the source
// timeline is good.
TEST(HostValidatedAliasBackfill, BothEntriesFailWhenTheCurrentTimelineCannotBeFingerprinted) {
    AliasScenario scenario;
    const auto good = scenario.timeline();
    auto broken = good;
    broken.revisions.push_back(revision(1, 0, 10, {}));
    // Taken from the good timeline because host() dereferences the fingerprint, which the broken
    // one does not have.
    const auto host = scenario.host(good);
    const auto pending = HostValidatedAliasBackfill::stage(scenario.proposal_on(good), host.token);
    const std::string expected = R"x(Timeline("Timeline(NonIncreasingRevision(1))"))x";
    EXPECT_EQ(outcome(HostValidatedAliasBackfill::reconcile(broken, pending, host)), expected);
    EXPECT_EQ(outcome(HostValidatedAliasBackfill::reconcile_candidate(good, broken, pending, host)), expected);
}

// The committed timeline: the live revision, then the final pass naming the clean speakers.
struct CommittedCandidate {
    AliasScenario scenario;
    // The clean spans match the two observations exactly in range and confidence, 0.9 and 0.85,
    // and the alias stretch equals the live one. Each case departs from this agreement in one
    // place.
    std::vector<SpeakerSpanSpec> final_pass = {clean_final(100, 200, "speaker-a"), alias_mix(300, 400),
                                               clean_final(500, 600, "speaker-b", 0.85f)};

    SpeakerTimelineSnapshot committed() const {
        auto timeline = scenario.timeline();
        // Appended as revision 2 over the whole of [0, 1000), with the live revision kept
        // underneath. That is what allows the source timeline to be recovered from the committed
        // one later.
        timeline.revisions.push_back(revision(2, 0, 1000, final_pass, "final-session-reconciliation/v1/mic"));
        return timeline;
    }
};

// The proposal is valid against the live timeline in all of these cases; what varies is the final
// pass. It must name the clean speakers exactly on their observations and leave the alias stretch
// as it was.
TEST(HostValidatedAliasBackfill, ReconcileCandidateChecksTheCommittedSurface) {
    struct Case {
        const char* name;
        std::function<void(CommittedCandidate&)> change;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"final pass shows the proposal", [](CommittedCandidate&) {}, "applied"},
        {"alias stretch changed in the last bit of its confidence",
         [](CommittedCandidate& c) {
             // std::nextafter gives the next float above 0.9f, the smallest possible change. It is
             // still a valid confidence, so the rejection shows that the alias stretch is compared
             // for equality and not against a minimum.
             c.final_pass[1] = alias_mix(300, 400, {"mic-1", "mic-2"}, std::nextafter(0.9f, 1.0f));
         },
         "alias_observed_outside_trusted_mixed_set"},
        {"clean stretch left unattributed", [](CommittedCandidate& c) { c.final_pass[2] = unattributed(500, 600); },
         "invalid_clean_evidence"},
        {"clean stretch wider than its observation",
         [](CommittedCandidate& c) { c.final_pass[2] = clean_final(500, 650, "speaker-b"); }, "invalid_clean_evidence"},
        {"another speaker elsewhere",
         [](CommittedCandidate& c) { c.final_pass.push_back(clean_final(700, 800, "speaker-z")); }, "third_identity"},
        {"clean speaker outside its observations",
         [](CommittedCandidate& c) { c.final_pass.push_back(clean_final(700, 800, "speaker-a")); },
         "invalid_clean_evidence"},
        {"aliases outside the trusted stretch",
         [](CommittedCandidate& c) { c.final_pass.push_back(alias_mix(700, 800)); },
         "alias_observed_outside_trusted_mixed_set"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CommittedCandidate candidate;
        c.change(candidate);
        // Computed after the change, because it copies the final pass into the timeline.
        const auto committed = candidate.committed();
        // Finds the timeline that the proposal was computed on inside the committed one. It must
        // come out as the live timeline in every case, however the final pass was altered, or the
        // cases below would fail for the wrong reason.
        auto source =
            hv::proposal_source_timeline(committed, candidate.scenario.proposal_on(candidate.scenario.timeline()));
        ASSERT_TRUE(source) << source.error().to_string();
        EXPECT_EQ(*source, candidate.scenario.timeline());
        // Two timelines are in play: the host token is bound to the committed one, which will be
        // extended, and the proposal's acoustic fingerprint to the source. Mixing them up makes
        // one of the two stale.
        const auto host = candidate.scenario.host(committed);
        auto pending = HostValidatedAliasBackfill::stage(candidate.scenario.proposal_on(*source), host.token);
        auto decision = HostValidatedAliasBackfill::reconcile_candidate(*source, committed, pending, host);
        EXPECT_EQ(outcome(decision), c.expected);
        if (c.expected == "applied") {
            const auto& timeline = std::get<AppliedAliasBackfill>(*decision).timeline;
            // Four revisions are the live one, the final pass and one for each clean stretch, so
            // the alias revisions sit at index 2 and 3. The size is asserted first because those
            // indexes are read next.
            ASSERT_EQ(timeline.revisions.size(), 4u);
            EXPECT_EQ(timeline.revisions[2].spans, std::vector{clean_final(100, 200, "mic-1")});
            EXPECT_EQ(timeline.revisions[3].spans, std::vector{clean_final(500, 600, "mic-2", 0.85f)});
        }
    }
}

// The host token fits the committed timeline, so the host side is in order. What fails is the
// proposal, whose acoustic fingerprint belongs to a timeline other than the source it is validated
// against.
TEST(HostValidatedAliasBackfill, ReconcileCandidateRejectsASourceOfOtherAcoustics) {
    CommittedCandidate candidate;
    const auto committed = candidate.committed();
    const auto host = candidate.scenario.host(committed);
    // Proposal computed on the committed timeline, validated against the live one.
    const auto pending = HostValidatedAliasBackfill::stage(candidate.scenario.proposal_on(committed), host.token);
    EXPECT_EQ(outcome(HostValidatedAliasBackfill::reconcile_candidate(candidate.scenario.timeline(), committed, pending,
                                                                      host)),
              "stale_timeline");
}

}  // namespace
}  // namespace halvet
