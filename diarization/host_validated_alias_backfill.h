// The diarizer's proposal that live speaker ids of a meeting are aliases of two clean acoustic speakers, and the
// host's decision whether it may rewrite the meeting's timeline, taken only after re-checking every claim against
// fresh host state. One JSON form per record, shared by the diarizer line and the stored columns.
//
//   auto proposal = host_validated_alias_backfill::read_proposal(payload);   // decoding only; validated later
//   auto source = host_validated_alias_backfill::proposal_source_timeline(committed, *proposal);
//   auto pending = HostValidatedAliasBackfill::stage(std::move(*proposal), fresh.token);   // stored as pending
//   auto decision = HostValidatedAliasBackfill::reconcile_candidate(*source, committed, pending, fresh_again);
//   // or, later and without a source timeline: HostValidatedAliasBackfill::reconcile(current, pending, fresh)
//   if (!decision) ...reject with decision.error().to_string()...
//   else ...store host_validated_alias_backfill::write_decision(*decision); adopt the applied timeline...
//
// Thread rule: plain values and stateless functions.
#pragma once

#include "base/json/json.h"
#include "base/result.h"
#include "diarization/cannot_link.h"
#include "diarization/override_codec.h"
#include "diarization/timeline.h"
#include "diarization/timeline_codec.h"

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace halvet {

enum class AliasBindingBasis { ExactTopology, UnorderedCooccurrenceSet };

// One clean observation of a clean speaker.
struct CleanBackfillObservation {
    std::uint64_t observation_id = 0;
    std::uint64_t evidence_record_id = 0;
    std::uint64_t local_speaker = 0;  // the speaker's index inside the evidence record
    AudioRange source_range;
    float confidence = 0.0f;

    friend bool operator==(const CleanBackfillObservation&, const CleanBackfillObservation&) = default;
};

// A clean acoustic speaker of the diarizer's final pass that aliases may be bound to.
struct QualifiedCleanCluster {
    std::string final_speaker_id;
    std::vector<CleanBackfillObservation> observations;

    friend bool operator==(const QualifiedCleanCluster&, const QualifiedCleanCluster&) = default;
};

// Ties an alias id to a clean observation, named by its id and by its evidence record and local speaker index.
struct AcousticAliasAnchor {
    std::string alias_id;
    std::uint64_t observation_id = 0;
    std::uint64_t evidence_record_id = 0;
    std::uint64_t local_speaker = 0;

    friend bool operator==(const AcousticAliasAnchor&, const AcousticAliasAnchor&) = default;
};

// A trusted co-activity occurrence in which alias ids were observed.
struct TrustedAliasOccurrence {
    std::uint64_t evidence_record_id = 0;
    AudioRange source_range;
    std::vector<std::string> aliases;
    std::vector<AcousticAliasAnchor> observation_anchors;
    float confidence = 0.0f;
    CoactivityIntegrity integrity;

    friend bool operator==(const TrustedAliasOccurrence&, const TrustedAliasOccurrence&) = default;
};

struct AcousticAliasBackfillProposal {
    std::string source_acoustic_fingerprint;
    std::vector<QualifiedCleanCluster> clean_clusters;
    std::vector<TrustedAliasOccurrence> trusted_alias_occurrences;
    std::vector<std::string> unsafe_states;  // not interpreted; any entry makes the host reject the proposal
    AliasBindingBasis binding_basis = AliasBindingBasis::ExactTopology;

    friend bool operator==(const AcousticAliasBackfillProposal&, const AcousticAliasBackfillProposal&) = default;
};

// What the host expected (when staging) or found (when re-validating): compared field by field.
struct HostAliasStateToken {
    std::string timeline_fingerprint;
    std::uint64_t override_version = 0;
    std::uint64_t roster_version = 0;
    std::string state_fingerprint;  // SHA-256 of the host-state document

    friend bool operator==(const HostAliasStateToken&, const HostAliasStateToken&) = default;
};

// A proposal as staged, kept by the store as a pending candidate.
struct PendingAliasBackfill {
    AcousticAliasBackfillProposal proposal;
    HostAliasStateToken expected_host_state;

    friend bool operator==(const PendingAliasBackfill&, const PendingAliasBackfill&) = default;
};

// One speaker row of the meeting's roster as the backfill sees it.
struct HostAliasRosterRow {
    std::string alias_id;
    std::string default_label;
    std::uint32_t color = 0;
    std::optional<std::string> person_id;
    bool has_custom_display = false;

    friend bool operator==(const HostAliasRosterRow&, const HostAliasRosterRow&) = default;
};

// Fresh host state, built by the store; roster keyed by alias id.
struct HostAliasBindingSnapshot {
    HostAliasStateToken token;
    CannotLinkSnapshot cannot_links;
    std::set<std::string> manual_speaker_ids;  // ids on spans of turns the user corrected by hand
    std::map<std::string, HostAliasRosterRow> roster;
};

enum class AliasBackfillRejectionReason {
    StaleTimeline,
    StaleHostState,
    MissingHostAliasRow,
    UnsafeProposal,
    NotExactlyTwoCleanClusters,
    InvalidCleanEvidence,
    MissingTrustedAliasSet,
    MultipleAliasSets,
    UntrustedAliasEvidence,
    AliasObservedOutsideTrustedMixedSet,
    AliasClusterIdentityOverlap,
    ThirdIdentity,
    ManualBinding,
    PersonBinding,
    CustomDisplayBinding,
    CannotLinkConflict,
};

// The alias is bound to that clean speaker through that clean observation.
struct AliasTopologyAnchor {
    std::string alias_id;
    std::uint64_t observation_id = 0;
    std::string final_speaker_id;

    friend bool operator==(const AliasTopologyAnchor&, const AliasTopologyAnchor&) = default;
};

struct AliasBackfillAudit {
    std::string source_acoustic_fingerprint;
    std::string host_timeline_fingerprint;
    std::uint64_t override_version = 0;
    std::uint64_t roster_version = 0;
    std::string expected_host_state_fingerprint;
    std::string fresh_host_state_fingerprint;
    std::vector<std::string> clean_speaker_ids;  // sorted by bytes, no repeats
    std::vector<std::string> alias_ids;          // sorted by bytes, no repeats
    std::vector<AliasTopologyAnchor> topology_anchors;
    std::vector<std::string> unsafe_states;  // sorted by bytes, no repeats
    AliasBindingBasis binding_basis = AliasBindingBasis::ExactTopology;

    friend bool operator==(const AliasBackfillAudit&, const AliasBackfillAudit&) = default;
};

struct AppliedAliasBackfill {
    SpeakerTimelineSnapshot timeline;             // with the backfill applied
    std::map<std::string, std::string> bindings;  // clean speaker's final id -> alias id
    AliasBackfillAudit audit;

    friend bool operator==(const AppliedAliasBackfill&, const AppliedAliasBackfill&) = default;
};

struct RejectedAliasBackfill {
    SpeakerTimelineSnapshot timeline;  // the current one, unchanged
    AliasBackfillRejectionReason reason = AliasBackfillRejectionReason::StaleTimeline;
    AliasBackfillAudit audit;

    friend bool operator==(const RejectedAliasBackfill&, const RejectedAliasBackfill&) = default;
};

enum class AliasBackfillDisposition { Applied, Rejected };

using AliasBackfillDecision = std::variant<AppliedAliasBackfill, RejectedAliasBackfill>;

enum class AliasBackfillErrorKind {
    Timeline,
    CannotLink,
    HostState,
    InvalidHostRoster,
    MissingManualTimelineAssociation,
    ProposalSourceTimelineNotFound,
    RevisionOverflow,
};

// The host could not carry out an operation (a rejection is a decision, not an error). Timeline, CannotLink and
// HostState carry a text; the others carry nothing.
struct AliasBackfillError {
    AliasBackfillErrorKind kind = AliasBackfillErrorKind::Timeline;
    std::string text;

    static AliasBackfillError of(AliasBackfillErrorKind kind) { return {kind, {}}; }
    static AliasBackfillError timeline(std::string text) { return {AliasBackfillErrorKind::Timeline, std::move(text)}; }

    // Timeline("NonIncreasingRevision(4)"), InvalidHostRoster.
    std::string to_string() const;

    friend bool operator==(const AliasBackfillError&, const AliasBackfillError&) = default;
};

// One clean observation, its speaker replaced by the alias bound to it.
struct ValidatedAliasSpan {
    AudioRange range;
    float confidence = 0.0f;
    std::string alias_id;

    friend bool operator==(const ValidatedAliasSpan&, const ValidatedAliasSpan&) = default;
};

struct ValidatedAliasBackfill {
    std::vector<ValidatedAliasSpan> spans;              // by range start, range end, alias id
    std::vector<AliasTopologyAnchor> topology_anchors;  // empty under "unordered_cooccurrence_set"
    std::map<std::string, std::string> bindings;        // exactly two: final speaker id -> alias id

    friend bool operator==(const ValidatedAliasBackfill&, const ValidatedAliasBackfill&) = default;
};

// What a clean observation says about its speaker, by observation id.
struct CleanObservationTopology {
    std::string final_speaker_id;
    std::uint64_t evidence_record_id = 0;
    std::uint64_t local_speaker = 0;

    friend bool operator==(const CleanObservationTopology&, const CleanObservationTopology&) = default;
};

struct ExactTopologyBindings {
    std::map<std::string, std::string> bindings;
    std::vector<AliasTopologyAnchor> anchors;  // by alias id

    friend bool operator==(const ExactTopologyBindings&, const ExactTopologyBindings&) = default;
};

// Staging and the two re-validation entries. Rejections are decisions; errors only when the host cannot carry out
// the operation. The input timelines are never modified.
struct HostValidatedAliasBackfill {
    static PendingAliasBackfill stage(AcousticAliasBackfillProposal proposal, const HostAliasStateToken& expected);

    // Re-validates a stored candidate against the current timeline itself (start-up recovery).
    static Expected<AliasBackfillDecision, AliasBackfillError> reconcile(SpeakerTimelineSnapshot current,
                                                                         PendingAliasBackfill pending,
                                                                         HostAliasBindingSnapshot host);

    // Re-validates against the proposal's source timeline, then checks the committed current timeline still shows
    // the proposal's picture (inside the final-session commit).
    static Expected<AliasBackfillDecision, AliasBackfillError> reconcile_candidate(SpeakerTimelineSnapshot source,
                                                                                   SpeakerTimelineSnapshot current,
                                                                                   PendingAliasBackfill pending,
                                                                                   HostAliasBindingSnapshot host);
};

namespace host_validated_alias_backfill {

// Decoding only: keys in any order, unknown keys (such as the line envelope's "observed_sample") skipped, a
// missing "binding_basis" read as "exact_topology"; never a partial record.
Result<AcousticAliasBackfillProposal> read_proposal(std::string_view text);
// Compact, keys in declared order, "binding_basis" always written last.
std::string write_proposal(const AcousticAliasBackfillProposal& proposal);

// Both keys required.
Result<PendingAliasBackfill> read_pending(std::string_view text);
std::string write_pending(const PendingAliasBackfill& pending);
std::string write_token(const HostAliasStateToken& token);
// Begins with "disposition"; an applied decision has no "reason", a rejected one no "bindings".
std::string write_decision(const AliasBackfillDecision& decision);
std::string write_audit(const AliasBackfillAudit& audit);

std::string_view to_string(AliasBackfillRejectionReason reason);
AliasBackfillDisposition disposition(const AliasBackfillDecision& decision);
const AliasBackfillAudit& audit_of(const AliasBackfillDecision& decision);

// Not empty, and trimming Unicode White_Space leaves it unchanged.
bool canonical_id(std::string_view id);

// Finite, at least the f32 nearest 0.8, at most 1.0.
bool acceptable_confidence(float confidence);

// The compact document the state fingerprint is taken over: timeline fingerprint, overrides, roster version,
// roster rows (in byte order of their keys) and cannot-links.
std::string host_state_document(std::string_view timeline_fingerprint, const SpeakerOverrideSnapshot& overrides,
                                std::uint64_t roster_version, const std::map<std::string, HostAliasRosterRow>& roster,
                                const CannotLinkSnapshot& cannot_links);

Expected<HostAliasStateToken, AliasBackfillError> host_state_token(
    std::string timeline_fingerprint, const SpeakerOverrideSnapshot& overrides, std::uint64_t roster_version,
    const std::map<std::string, HostAliasRosterRow>& roster, const CannotLinkSnapshot& cannot_links);

// SHA-256 of the proposal's compact JSON.
Expected<std::string, AliasBackfillError> proposal_fingerprint(const AcousticAliasBackfillProposal& proposal);

// SHA-256 over the rebuilt timeline's current spans only (confidence by its bit pattern), so renumbered or
// re-sourced revisions that resolve to the same spans keep it.
Expected<std::string, AliasBackfillError> acoustic_timeline_fingerprint(const SpeakerTimelineSnapshot& snapshot);

// Audit with sorted, de-duplicated id lists and no topology anchors yet.
AliasBackfillAudit build_audit(const PendingAliasBackfill& pending, const HostAliasBindingSnapshot& host);

// One revision per span, numbered on from the last; all or nothing.
Expected<SpeakerTimelineSnapshot, AliasBackfillError> apply_clean_backfill(
    const SpeakerTimelineSnapshot& current, const std::vector<ValidatedAliasSpan>& spans);

// ---- Validation: every rule yields a rejection reason, the first failing rule decides.

// The longest revision prefix of the committed timeline whose acoustic fingerprint is the proposal's, with the
// committed transcript associations it accepts. Fingerprints each prefix incrementally (resuming the running
// hash at the first span a revision changes).
Expected<SpeakerTimelineSnapshot, AliasBackfillError> proposal_source_timeline(
    const SpeakerTimelineSnapshot& candidate, const AcousticAliasBackfillProposal& proposal);

Expected<ValidatedAliasBackfill, AliasBackfillRejectionReason> validate_proposal_source(
    const SpeakerTimelineSnapshot& source, const AcousticAliasBackfillProposal& proposal,
    const HostAliasBindingSnapshot& host);

Expected<ValidatedAliasBackfill, AliasBackfillRejectionReason> validate_proposal_evidence(
    const SpeakerTimelineSnapshot& timeline, const AcousticAliasBackfillProposal& proposal,
    const HostAliasBindingSnapshot& host);

Expected<ExactTopologyBindings, AliasBackfillRejectionReason> exact_topology_bindings(
    std::span<const std::string> alias_set, const std::map<std::string, AcousticAliasAnchor>& anchors,
    const std::map<std::uint64_t, CleanObservationTopology>& topology);

std::optional<AliasBackfillRejectionReason> reject_host_semantic_bindings(const HostAliasBindingSnapshot& host,
                                                                          std::span<const std::string> ids);

std::optional<AliasBackfillRejectionReason> validate_candidate_alias_surface(
    const SpeakerTimelineSnapshot& source, const SpeakerTimelineSnapshot& current,
    const AcousticAliasBackfillProposal& proposal);

}  // namespace host_validated_alias_backfill

constexpr auto json_description(json::For<AliasBindingBasis>) {
    return json::enumeration<AliasBindingBasis>(
        "AliasBindingBasis", {{AliasBindingBasis::ExactTopology, "exact_topology"},
                              {AliasBindingBasis::UnorderedCooccurrenceSet, "unordered_cooccurrence_set"}});
}

constexpr auto json_description(json::For<CleanBackfillObservation>) {
    return json::record<CleanBackfillObservation>(
        "CleanBackfillObservation", json::field("observation_id", &CleanBackfillObservation::observation_id),
        json::field("evidence_record_id", &CleanBackfillObservation::evidence_record_id),
        json::field("local_speaker", &CleanBackfillObservation::local_speaker),
        json::field("source_range", &CleanBackfillObservation::source_range),
        json::field("confidence", &CleanBackfillObservation::confidence));
}

constexpr auto json_description(json::For<QualifiedCleanCluster>) {
    return json::record<QualifiedCleanCluster>(
        "QualifiedCleanCluster", json::field("final_speaker_id", &QualifiedCleanCluster::final_speaker_id),
        json::field("observations", &QualifiedCleanCluster::observations));
}

constexpr auto json_description(json::For<AcousticAliasAnchor>) {
    return json::record<AcousticAliasAnchor>(
        "AcousticAliasAnchor", json::field("alias_id", &AcousticAliasAnchor::alias_id),
        json::field("observation_id", &AcousticAliasAnchor::observation_id),
        json::field("evidence_record_id", &AcousticAliasAnchor::evidence_record_id),
        json::field("local_speaker", &AcousticAliasAnchor::local_speaker));
}

constexpr auto json_description(json::For<TrustedAliasOccurrence>) {
    return json::record<TrustedAliasOccurrence>(
        "TrustedAliasOccurrence", json::field("evidence_record_id", &TrustedAliasOccurrence::evidence_record_id),
        json::field("source_range", &TrustedAliasOccurrence::source_range),
        json::field("aliases", &TrustedAliasOccurrence::aliases),
        json::field("observation_anchors", &TrustedAliasOccurrence::observation_anchors),
        json::field("confidence", &TrustedAliasOccurrence::confidence),
        json::field("integrity", &TrustedAliasOccurrence::integrity));
}

constexpr auto json_description(json::For<AcousticAliasBackfillProposal>) {
    return json::record<AcousticAliasBackfillProposal>(
        "AcousticAliasBackfillProposal",
        json::field("source_acoustic_fingerprint", &AcousticAliasBackfillProposal::source_acoustic_fingerprint),
        json::field("clean_clusters", &AcousticAliasBackfillProposal::clean_clusters),
        json::field("trusted_alias_occurrences", &AcousticAliasBackfillProposal::trusted_alias_occurrences),
        json::field("unsafe_states", &AcousticAliasBackfillProposal::unsafe_states),
        json::field("binding_basis", &AcousticAliasBackfillProposal::binding_basis, json::optional));
}

constexpr auto json_description(json::For<HostAliasStateToken>) {
    return json::record<HostAliasStateToken>(
        "HostAliasStateToken", json::field("timeline_fingerprint", &HostAliasStateToken::timeline_fingerprint),
        json::field("override_version", &HostAliasStateToken::override_version),
        json::field("roster_version", &HostAliasStateToken::roster_version),
        json::field("state_fingerprint", &HostAliasStateToken::state_fingerprint));
}

constexpr auto json_description(json::For<PendingAliasBackfill>) {
    return json::record<PendingAliasBackfill>(
        "PendingAliasBackfill", json::field("proposal", &PendingAliasBackfill::proposal),
        json::field("expected_host_state", &PendingAliasBackfill::expected_host_state));
}

// Written only, inside the host-state document; a row without a person link writes "person_id":null.
constexpr auto json_description(json::For<HostAliasRosterRow>) {
    return json::record<HostAliasRosterRow>(
        "HostAliasRosterRow", json::field("alias_id", &HostAliasRosterRow::alias_id),
        json::field("default_label", &HostAliasRosterRow::default_label),
        json::field("color", &HostAliasRosterRow::color), json::field("person_id", &HostAliasRosterRow::person_id),
        json::field("has_custom_display", &HostAliasRosterRow::has_custom_display));
}

constexpr auto json_description(json::For<AliasBackfillRejectionReason>) {
    using R = AliasBackfillRejectionReason;
    return json::enumeration<R>("AliasBackfillRejectionReason",
                                {{R::StaleTimeline, "stale_timeline"},
                                 {R::StaleHostState, "stale_host_state"},
                                 {R::MissingHostAliasRow, "missing_host_alias_row"},
                                 {R::UnsafeProposal, "unsafe_proposal"},
                                 {R::NotExactlyTwoCleanClusters, "not_exactly_two_clean_clusters"},
                                 {R::InvalidCleanEvidence, "invalid_clean_evidence"},
                                 {R::MissingTrustedAliasSet, "missing_trusted_alias_set"},
                                 {R::MultipleAliasSets, "multiple_alias_sets"},
                                 {R::UntrustedAliasEvidence, "untrusted_alias_evidence"},
                                 {R::AliasObservedOutsideTrustedMixedSet, "alias_observed_outside_trusted_mixed_set"},
                                 {R::AliasClusterIdentityOverlap, "alias_cluster_identity_overlap"},
                                 {R::ThirdIdentity, "third_identity"},
                                 {R::ManualBinding, "manual_binding"},
                                 {R::PersonBinding, "person_binding"},
                                 {R::CustomDisplayBinding, "custom_display_binding"},
                                 {R::CannotLinkConflict, "cannot_link_conflict"}});
}

constexpr auto json_description(json::For<AliasTopologyAnchor>) {
    return json::record<AliasTopologyAnchor>("AliasTopologyAnchor",
                                             json::field("alias_id", &AliasTopologyAnchor::alias_id),
                                             json::field("observation_id", &AliasTopologyAnchor::observation_id),
                                             json::field("final_speaker_id", &AliasTopologyAnchor::final_speaker_id));
}

constexpr auto json_description(json::For<AliasBackfillAudit>) {
    using A = AliasBackfillAudit;
    return json::record<A>(
        "AliasBackfillAudit", json::field("source_acoustic_fingerprint", &A::source_acoustic_fingerprint),
        json::field("host_timeline_fingerprint", &A::host_timeline_fingerprint),
        json::field("override_version", &A::override_version), json::field("roster_version", &A::roster_version),
        json::field("expected_host_state_fingerprint", &A::expected_host_state_fingerprint),
        json::field("fresh_host_state_fingerprint", &A::fresh_host_state_fingerprint),
        json::field("clean_speaker_ids", &A::clean_speaker_ids), json::field("alias_ids", &A::alias_ids),
        json::field("topology_anchors", &A::topology_anchors), json::field("unsafe_states", &A::unsafe_states),
        json::field("binding_basis", &A::binding_basis));
}

constexpr auto json_description(json::For<AppliedAliasBackfill>) {
    return json::record<AppliedAliasBackfill>(
        "AppliedAliasBackfill", json::field("timeline", &AppliedAliasBackfill::timeline),
        json::field("bindings", &AppliedAliasBackfill::bindings), json::field("audit", &AppliedAliasBackfill::audit));
}

constexpr auto json_description(json::For<RejectedAliasBackfill>) {
    return json::record<RejectedAliasBackfill>(
        "RejectedAliasBackfill", json::field("timeline", &RejectedAliasBackfill::timeline),
        json::field("reason", &RejectedAliasBackfill::reason), json::field("audit", &RejectedAliasBackfill::audit));
}

constexpr auto json_description(json::For<AliasBackfillDisposition>) {
    return json::enumeration<AliasBackfillDisposition>(
        "AliasBackfillDisposition",
        {{AliasBackfillDisposition::Applied, "applied"}, {AliasBackfillDisposition::Rejected, "rejected"}});
}

constexpr auto json_description(json::For<AliasBackfillDecision>) {
    return json::tagged<AliasBackfillDecision, AliasBackfillDisposition>("AliasBackfillDecision", "disposition");
}

}  // namespace halvet
