/*
 * Gives the ranges of two clean speaker clusters the alias ids that the timeline already uses, by
 * appending one revision per clean range. A proposal is staged with the host state it was made
 * under; both reconcile entries compare that state first, then fingerprints, then evidence. Rule
 * checks fill a shared evidence struct in a fixed order, because later groups read what earlier
 * ones stored. A broken rule yields a rejection that hands back the current snapshot with an
 * audit, while a timeline that cannot be rebuilt or extended yields an error. The fingerprints are
 * SHA-256 over compact JSON, so byte layout is part of the contract.
 */
#include "diarization/host_validated_alias_backfill.h"

#include "base/result.h"
#include "base/sha256.h"
#include "base/text.h"
#include "diarization/audio_range_math.h"
#include "diarization/debug_text.h"
#include "diarization/reconciliation.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <tuple>
#include <utility>

namespace halvet {

namespace {

using Reason = AliasBackfillRejectionReason;
using RangeKey = std::pair<std::uint64_t, std::uint64_t>;

// Stored as the source of each revision that apply_clean_backfill adds. The acoustic fingerprint
// leaves the source out, so this text does not affect it.
constexpr std::string_view kBackfillSource = "host-validated-alias-backfill/v1";
constexpr std::string_view kCleanIdPrefix = "speaker-";

// The switch has no default, which lets a compiler warn when a new enumerator lacks a case. The
// return after it covers only a value outside the enumerators.
std::string_view kind_name(AliasBackfillErrorKind kind) {
    using K = AliasBackfillErrorKind;
    switch (kind) {
        case K::Timeline:
            return "Timeline";
        case K::CannotLink:
            return "CannotLink";
        case K::HostState:
            return "HostState";
        case K::InvalidHostRoster:
            return "InvalidHostRoster";
        case K::MissingManualTimelineAssociation:
            return "MissingManualTimelineAssociation";
        case K::ProposalSourceTimelineNotFound:
            return "ProposalSourceTimelineNotFound";
        case K::RevisionOverflow:
            return "RevisionOverflow";
    }
    return "Timeline";
}

// These kinds wrap a message in their text field; for the others the kind name says it all, and
// to_string prints nothing more.
bool carries_text(AliasBackfillErrorKind kind) {
    return kind == AliasBackfillErrorKind::Timeline || kind == AliasBackfillErrorKind::CannotLink ||
           kind == AliasBackfillErrorKind::HostState;
}

// Pairs compare by start and then by end, so 100-200 sorts before 100-300. As a set or map key it
// matches exact ranges only; an overlapping range is a different key.
RangeKey key_of(const AudioRange& range) {
    return {range.start_ms, range.end_ms};
}

// Ranges are half-open: 100-200 and 150-300 share 50 ms, while 100-200 and 200-300 share 0.
// Comparing before subtracting keeps the unsigned result from wrapping when the ranges are apart.
std::uint64_t overlap_length(const AudioRange& a, const AudioRange& b) {
    const std::uint64_t start = std::max(a.start_ms, b.start_ms);
    const std::uint64_t end = std::min(a.end_ms, b.end_ms);
    return end > start ? end - start : 0;
}

// The current spans overlapping a range; spans are ordered and disjoint, so both starts and ends are sorted.
std::span<const SpeakerSpan> overlapping(const std::vector<SpeakerSpan>& spans, const AudioRange& range) {
    // For the range 100-250 over spans 0-100, 100-200 and 200-300, this search skips the first
    // span because its end equals the range's start, and the next one keeps the other two.
    const auto first = std::partition_point(spans.begin(), spans.end(),
                                            [&](const SpeakerSpan& s) { return s.range.end_ms <= range.start_ms; });
    // Searching on from the first hit means the end cannot fall before it, so a range lying in a
    // gap gives an empty view.
    const auto last =
        std::partition_point(first, spans.end(), [&](const SpeakerSpan& s) { return s.range.start_ms < range.end_ms; });
    // A view into the caller's vector, valid only while that vector is neither changed nor
    // destroyed.
    return {first, last};
}

// Sorting must come first, since std::unique drops only neighbouring duplicates. Callers also use
// the order itself: sorted lists compare equal whatever order the ids came in, and position
// decides the pairing on the unordered basis.
std::vector<std::string> sorted_unique(std::vector<std::string> ids) {
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

bool contains(std::span<const std::string> ids, std::string_view id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// An occurrence with any other alternative of the variant is refused as untrusted evidence.
bool is_independent(const CoactivityIntegrity& integrity) {
    return std::holds_alternative<IndependentCoactivity>(integrity);
}

// One span of the acoustic fingerprint: what the span says, without revision number or source.
std::string acoustic_span_bytes(const SpeakerSpan& span) {
    // These bytes are hashed and compared with a fingerprint stored in the proposal. Changing a
    // key, the key order or a value format makes existing proposals fail to match their timeline.
    json::Writer w;
    w.begin_object();
    w.key("range");
    w.value(span.range);
    w.key("speaker_ids");
    w.value(span.speaker_ids);
    w.key("dominant_speaker_id");
    w.value(span.dominant_speaker_id);
    w.key("confidence_bits");
    // Writing the bit pattern avoids any dependence on how decimals are formatted. 0.8f becomes
    // 1061997773, and two confidences hash alike only when their bits are identical.
    w.integer(std::bit_cast<std::uint32_t>(span.confidence));
    w.key("evidence_quality");
    w.value(span.evidence_quality);
    w.end_object();
    return w.take();
}

// The fingerprint of a span list, kept running: the hash state after each span's bytes is stored, so a revision
// re-hashes only from the first span it changed. Its bytes are those of the compact array of the spans.
class RunningAcousticFingerprint {
public:
    // The first state covers the opening bracket alone, so the list is never empty and taking its
    // last element in update is valid even before a span is hashed.
    RunningAcousticFingerprint() {
        Sha256 opened;
        opened.update("[");
        m_states.push_back(std::move(opened));
    }

    // The spans before `unchanged` are those hashed last time.
    std::string update(const std::vector<SpeakerSpan>& spans, std::size_t unchanged) {
        // The caller's count is cut to what was really hashed and to what still exists. With 5
        // spans hashed and 3 unchanged, states 0 to 3 stay and hashing resumes at index 3.
        unchanged = std::min({unchanged, m_states.size() - 1, spans.size()});
        m_states.resize(unchanged + 1);
        // A copy, so the stored state remains the one taken before the next span's bytes.
        Sha256 running = m_states.back();
        for (std::size_t i = unchanged; i < spans.size(); ++i) {
            // The test uses the position in the whole list, not the first pass of this loop:
            // resuming at index 3 still needs the comma between spans 2 and 3.
            if (i > 0) {
                running.update(",");
            }
            running.update(acoustic_span_bytes(spans[i]));
            m_states.push_back(running);
        }
        // The closing bracket goes into the local copy only. The stored states stay open, which is
        // what allows the next call to continue from them.
        running.update("]");
        return running.hex_digest();
    }

private:
    std::vector<Sha256> m_states;  // m_states[i]: after "[" and the first i spans
};

// Uses the running class for a single pass, so its result is byte for byte the same as the one
// proposal_source_timeline computes step by step.
std::string acoustic_fingerprint_of(const std::vector<SpeakerSpan>& spans) {
    RunningAcousticFingerprint fingerprint;
    return fingerprint.update(spans, 0);
}

// A rejection is a regular decision, not an error: the caller gets the timeline back unchanged,
// with the reason and the audit.
RejectedAliasBackfill rejected(SpeakerTimelineSnapshot current, Reason reason, AliasBackfillAudit audit) {
    return RejectedAliasBackfill{std::move(current), reason, std::move(audit)};
}

Expected<AliasBackfillDecision, AliasBackfillError> applied(const SpeakerTimelineSnapshot& current,
                                                            ValidatedAliasBackfill validated,
                                                            AliasBackfillAudit audit) {
    // build_audit leaves this list empty, and it is filled only here, so a rejected decision
    // carries no topology anchors. On the unordered basis it stays empty here as well.
    audit.topology_anchors = validated.topology_anchors;
    auto timeline = host_validated_alias_backfill::apply_clean_backfill(current, validated.spans);
    if (!timeline) {
        return std::unexpected(std::move(timeline.error()));
    }
    return AppliedAliasBackfill{std::move(*timeline), std::move(validated.bindings), std::move(audit)};
}

// Both entries unpack this with a structured binding, so the order of the members matters to them.
struct Revalidation {
    std::string fingerprint;  // of the current timeline
    AliasBackfillAudit audit;
    bool stale_host = false;
};

// Steps 1 to 3 of both entries: nothing else is judged before the host state is known to be unchanged.
Expected<Revalidation, AliasBackfillError> begin_revalidation(const SpeakerTimelineSnapshot& current,
                                                              const PendingAliasBackfill& pending,
                                                              const HostAliasBindingSnapshot& host) {
    // Without a fingerprint there is nothing to compare the host state with, so this is an error
    // and not a rejection.
    auto fingerprint = reconciliation::timeline_fingerprint(current);
    if (!fingerprint) {
        return std::unexpected(AliasBackfillError::timeline(fingerprint.error().to_string()));
    }
    // The audit is built before staleness is acted on, so even a stale rejection shows the
    // expected and the actual state fingerprint side by side.
    return Revalidation{std::move(*fingerprint), host_validated_alias_backfill::build_audit(pending, host),
                        pending.expected_host_state != host.token};
}

// ---- Evidence rules

struct CleanSpan {
    AudioRange range;
    float confidence = 0.0f;
    std::string final_speaker_id;
};

// The derived values of validate_proposal_evidence, filled rule group by rule group.
struct ValidatedAliasEvidence {
    // Sorted, two distinct ids once check_clean_clusters has passed.
    std::vector<std::string> clean_ids;
    std::vector<CleanSpan> clean_spans;
    // Keyed by observation id across both clusters, so an id has to be unique in the whole
    // proposal and not just within its cluster.
    std::map<std::uint64_t, CleanObservationTopology> clean_topology;
    // The one sorted pair of aliases that the occurrences agree on.
    std::vector<std::string> alias_set;
    // Alias id to its anchor; filled only on the exact topology basis.
    std::map<std::string, AcousticAliasAnchor> anchors;
    // Occurrences with the same range collapse into one entry, which is enough because the
    // timeline is checked by range.
    std::set<RangeKey> trusted_ranges;
};

// "speaker-7" passes, " speaker-7" fails as not canonical, and "voice-7" fails on the prefix. The
// prefix alone does not make an id, so the rest is tested for being blank.
bool valid_clean_id(const std::string& id) {
    if (!host_validated_alias_backfill::canonical_id(id) || !id.starts_with(kCleanIdPrefix)) {
        return false;
    }
    return !text::is_blank(std::string_view(id).substr(kCleanIdPrefix.size()));
}

std::optional<Reason> check_clean_clusters(const AcousticAliasBackfillProposal& proposal,
                                           ValidatedAliasEvidence& evidence) {
    const auto& clusters = proposal.clean_clusters;
    // The size is tested first because the second half indexes both clusters.
    if (clusters.size() != 2 || clusters[0].final_speaker_id == clusters[1].final_speaker_id) {
        return Reason::NotExactlyTwoCleanClusters;
    }
    evidence.clean_ids = sorted_unique({clusters[0].final_speaker_id, clusters[1].final_speaker_id});
    for (const auto& id : evidence.clean_ids) {
        if (!valid_clean_id(id)) {
            return Reason::NotExactlyTwoCleanClusters;
        }
    }
    for (const auto& cluster : clusters) {
        // An empty cluster would leave its id with no range to rewrite and no support for the
        // binding.
        if (cluster.observations.empty()) {
            return Reason::InvalidCleanEvidence;
        }
        for (const auto& observation : cluster.observations) {
            // One map serves both clusters, so an observation id claimed by both is refused here,
            // as is a repeat within one. A record id of 0 does not count as a reference to
            // evidence.
            if (evidence.clean_topology.contains(observation.observation_id) ||
                !host_validated_alias_backfill::acceptable_confidence(observation.confidence) ||
                observation.evidence_record_id == 0) {
                return Reason::InvalidCleanEvidence;
            }
            evidence.clean_spans.push_back(
                CleanSpan{observation.source_range, observation.confidence, cluster.final_speaker_id});
            evidence.clean_topology.emplace(
                observation.observation_id,
                CleanObservationTopology{cluster.final_speaker_id, observation.evidence_record_id,
                                         observation.local_speaker});
        }
    }
    // Sorting makes the neighbour test below sufficient: if two non-empty ranges overlap, some
    // neighbouring pair does too. With 0-500, 100-200 and 300-400, the first overlaps the third
    // and also its direct neighbour.
    std::stable_sort(evidence.clean_spans.begin(), evidence.clean_spans.end(),
                     [](const CleanSpan& a, const CleanSpan& b) { return key_of(a.range) < key_of(b.range); });
    for (std::size_t i = 1; i < evidence.clean_spans.size(); ++i) {
        if (range_overlaps(evidence.clean_spans[i - 1].range, evidence.clean_spans[i].range)) {
            return Reason::InvalidCleanEvidence;
        }
    }
    return std::nullopt;
}

// False when the occurrence's anchors break a rule; keeps the first anchor of each alias.
bool take_anchors(const TrustedAliasOccurrence& occurrence, std::span<const std::string> aliases,
                  std::map<std::string, AcousticAliasAnchor>& anchors) {
    // Views into the occurrence's own strings, which outlive this function.
    std::set<std::string_view> anchored_here;
    for (const auto& anchor : occurrence.observation_anchors) {
        // An anchor has to cite the record of its occurrence and name one of its aliases, at most
        // once per occurrence. The insertion comes last so that it runs only for an anchor that
        // passed the other tests.
        if (!host_validated_alias_backfill::canonical_id(anchor.alias_id) ||
            anchor.evidence_record_id != occurrence.evidence_record_id || !contains(aliases, anchor.alias_id) ||
            !anchored_here.insert(anchor.alias_id).second) {
            return false;
        }
        // Emplace leaves an existing entry alone, so a later occurrence may repeat an anchor but
        // not alter it. If alias A is anchored at observation 4 in one occurrence and at 9 in
        // another, the proposal is refused.
        const auto [earlier, first] = anchors.emplace(anchor.alias_id, anchor);
        if (!first && !(earlier->second == anchor)) {
            return false;
        }
    }
    return true;
}

std::optional<Reason> check_trusted_occurrences(const AcousticAliasBackfillProposal& proposal,
                                                ValidatedAliasEvidence& evidence) {
    // Also guarantees that the set of pairs below has an element when it is dereferenced.
    if (proposal.trusted_alias_occurrences.empty()) {
        return Reason::MissingTrustedAliasSet;
    }
    std::set<std::vector<std::string>> alias_pairs;
    for (const auto& occurrence : proposal.trusted_alias_occurrences) {
        // Duplicates fall away here, so an occurrence listing the same alias twice has size 1 and
        // fails the test for two.
        auto aliases = sorted_unique(occurrence.aliases);
        // The order of the conditions matters: the size is tested before the elements are indexed,
        // and take_anchors runs last because it writes into the evidence. Having no anchors is
        // accepted on either basis at this point, but anchors on a basis other than exact topology
        // make the occurrence untrusted.
        const bool trusted =
            occurrence.evidence_record_id != 0 && aliases.size() == 2 &&
            host_validated_alias_backfill::canonical_id(aliases[0]) &&
            host_validated_alias_backfill::canonical_id(aliases[1]) &&
            host_validated_alias_backfill::acceptable_confidence(occurrence.confidence) &&
            is_independent(occurrence.integrity) &&
            (occurrence.observation_anchors.empty() || (proposal.binding_basis == AliasBindingBasis::ExactTopology &&
                                                        take_anchors(occurrence, aliases, evidence.anchors)));
        if (!trusted) {
            return Reason::UntrustedAliasEvidence;
        }
        // The pair is sorted, so occurrences listing A, B and B, A count as the same alias set.
        alias_pairs.insert(std::move(aliases));
        evidence.trusted_ranges.insert(key_of(occurrence.source_range));
    }
    if (alias_pairs.size() > 1) {
        return Reason::MultipleAliasSets;
    }
    evidence.alias_set = *alias_pairs.begin();
    return std::nullopt;
}

std::optional<Reason> check_alias_set(const AcousticAliasBackfillProposal& proposal,
                                      const HostAliasBindingSnapshot& host, const ValidatedAliasEvidence& evidence) {
    if (proposal.binding_basis == AliasBindingBasis::ExactTopology) {
        // A single occurrence may lack anchors, so completeness is judged only now, over the
        // anchors gathered from all occurrences.
        const bool all_anchored = evidence.anchors.size() == evidence.alias_set.size() &&
                                  std::all_of(evidence.alias_set.begin(), evidence.alias_set.end(),
                                              [&](const std::string& a) { return evidence.anchors.contains(a); });
        if (!all_anchored) {
            return Reason::UntrustedAliasEvidence;
        }
        return host_validated_alias_backfill::reject_host_semantic_bindings(host, evidence.alias_set);
    }
    // On the unordered basis the two id sets must be disjoint, and the clean ids are looked up in
    // the host state as well. Exact topology asks for neither.
    for (const auto& alias : evidence.alias_set) {
        if (contains(evidence.clean_ids, alias)) {
            return Reason::AliasClusterIdentityOverlap;
        }
    }
    // Aliases go first, so when both sets have a binding the reported reason is the one for the
    // aliases.
    if (auto reason = host_validated_alias_backfill::reject_host_semantic_bindings(host, evidence.alias_set)) {
        return reason;
    }
    return host_validated_alias_backfill::reject_host_semantic_bindings(host, evidence.clean_ids);
}

std::optional<Reason> check_aliases_in_timeline(const SpeakerTimeline& timeline,
                                                const ValidatedAliasEvidence& evidence) {
    // Trusted ranges met in the timeline; compared as a whole set at the end.
    std::set<RangeKey> covered;
    for (const auto& span : timeline.current_spans()) {
        const bool names_alias = std::any_of(span.speaker_ids.begin(), span.speaker_ids.end(),
                                             [&](const std::string& id) { return contains(evidence.alias_set, id); });
        const bool trusted_range = evidence.trusted_ranges.contains(key_of(span.range));
        if (names_alias) {
            // Looking for a foreign id comes before the quality tests, so a span mixing an alias
            // with an outsider is reported as a third identity even when its confidence is also
            // too low.
            for (const auto& id : span.speaker_ids) {
                if (!contains(evidence.alias_set, id)) {
                    return Reason::ThirdIdentity;
                }
            }
            // Ids of one span are distinct, so two ids all in the alias set are the alias set.
            if (span.evidence_quality != EvidenceQuality::Mixed || span.speaker_ids.size() != 2 ||
                !host_validated_alias_backfill::acceptable_confidence(span.confidence) || !trusted_range) {
                return Reason::AliasObservedOutsideTrustedMixedSet;
            }
            covered.insert(key_of(span.range));
        } else if (!span.speaker_ids.empty() || span.dominant_speaker_id) {
            // Reached by a span that names someone but no alias, or has a dominant speaker without
            // listing ids. In this timeline a clean cluster's id would count as a stranger too.
            return Reason::ThirdIdentity;
        } else if (span.evidence_quality == EvidenceQuality::Mixed) {
            // A mixed span without names is accepted only where an occurrence vouches for exactly
            // that range, and it then covers that occurrence.
            if (!trusted_range) {
                return Reason::UntrustedAliasEvidence;
            }
            covered.insert(key_of(span.range));
        }
    }
    // Only trusted ranges are ever inserted, so a difference means that some occurrence has no
    // matching span. An occurrence at 1000-3000 fails here when the timeline holds a nameless
    // Uncertain span there.
    if (covered != evidence.trusted_ranges) {
        return Reason::UntrustedAliasEvidence;
    }
    return std::nullopt;
}

// Requires each clean range to be still unclaimed in this timeline: covered without a gap by spans
// that are Uncertain and name nobody.
std::optional<Reason> check_clean_stretches(const SpeakerTimeline& timeline, const ValidatedAliasEvidence& evidence) {
    for (const auto& clean : evidence.clean_spans) {
        std::uint64_t covered = 0;
        for (const auto& span : overlapping(timeline.current_spans(), clean.range)) {
            if (!span.speaker_ids.empty() || span.dominant_speaker_id) {
                return Reason::ThirdIdentity;
            }
            if (span.evidence_quality != EvidenceQuality::Uncertain) {
                return Reason::InvalidCleanEvidence;
            }
            // Adding lengths is correct because current spans are disjoint. For a clean range
            // 1000-4000, spans 500-2000 and 2000-5000 give 1000 + 2000 = 3000, the full length; if
            // the second began at 2500, the sum would be 2500 and the range refused.
            covered += overlap_length(span.range, clean.range);
        }
        if (covered != range_length(clean.range)) {
            return Reason::InvalidCleanEvidence;
        }
    }
    return std::nullopt;
}

std::optional<Reason> check_cannot_links(const AcousticAliasBackfillProposal& proposal,
                                         const HostAliasBindingSnapshot& host, const ValidatedAliasEvidence& evidence,
                                         const std::map<std::string, std::string>& bindings) {
    auto graph = CannotLinkGraph::from_snapshot(host.cannot_links);
    // Links that cannot form a graph are treated as a conflict, since no pair could be shown to be
    // allowed.
    if (!graph) {
        return Reason::CannotLinkConflict;
    }
    if (proposal.binding_basis == AliasBindingBasis::ExactTopology) {
        // Anchors fix who is who, so only the pairs actually bound are tested.
        for (const auto& [final_id, alias] : bindings) {
            if (graph->blocks(final_id, alias)) {
                return Reason::CannotLinkConflict;
            }
        }
        return std::nullopt;
    }
    // The unordered basis knows two sets but has no evidence for the pairing. Each of the four
    // combinations is therefore tested, and the bindings argument is not consulted.
    for (const auto& alias : evidence.alias_set) {
        for (const auto& clean_id : evidence.clean_ids) {
            if (graph->blocks(alias, clean_id)) {
                return Reason::CannotLinkConflict;
            }
        }
    }
    return std::nullopt;
}

}  // namespace

std::string AliasBackfillError::to_string() const {
    if (carries_text(kind)) {
        return fmt::format("{}({})", kind_name(kind), debug_quoted(text));
    }
    return std::string(kind_name(kind));
}

// Checks nothing; it only ties the proposal to the host state it was made under, for
// begin_revalidation to compare later.
PendingAliasBackfill HostValidatedAliasBackfill::stage(AcousticAliasBackfillProposal proposal,
                                                       const HostAliasStateToken& expected) {
    return PendingAliasBackfill{std::move(proposal), expected};
}

// For a proposal made from the current timeline itself: its source fingerprint has to match the
// current spans. Reasons are tried in a fixed order, so one that fails several checks reports the
// first.
Expected<AliasBackfillDecision, AliasBackfillError> HostValidatedAliasBackfill::reconcile(
    SpeakerTimelineSnapshot current, PendingAliasBackfill pending, HostAliasBindingSnapshot host) {
    namespace hv = host_validated_alias_backfill;
    auto start = begin_revalidation(current, pending, host);
    if (!start) {
        return std::unexpected(std::move(start.error()));
    }
    // These names refer into the result above, so moving the audit out empties it there; each path
    // moves it once and returns.
    auto& [fingerprint, audit, stale_host] = *start;
    if (stale_host) {
        return rejected(std::move(current), Reason::StaleHostState, std::move(audit));
    }
    // Two separate fingerprints are compared: the acoustic one ties the proposal to the spans, the
    // host token's one ties the host state to this timeline. A failure to compute the first counts
    // as stale too.
    auto acoustic = hv::acoustic_timeline_fingerprint(current);
    if (!acoustic || *acoustic != pending.proposal.source_acoustic_fingerprint ||
        host.token.timeline_fingerprint != fingerprint) {
        return rejected(std::move(current), Reason::StaleTimeline, std::move(audit));
    }
    // A single entry is enough to refuse, whatever it says.
    if (!pending.proposal.unsafe_states.empty()) {
        return rejected(std::move(current), Reason::UnsafeProposal, std::move(audit));
    }
    auto validated = hv::validate_proposal_evidence(current, pending.proposal, host);
    if (!validated) {
        return rejected(std::move(current), validated.error(), std::move(audit));
    }
    return applied(current, std::move(*validated), std::move(audit));
}

// For a timeline that has moved on since the proposal. The evidence is judged against the source,
// the current timeline is then compared with it, and the aliases are written on top of the current
// one.
Expected<AliasBackfillDecision, AliasBackfillError> HostValidatedAliasBackfill::reconcile_candidate(
    SpeakerTimelineSnapshot source, SpeakerTimelineSnapshot current, PendingAliasBackfill pending,
    HostAliasBindingSnapshot host) {
    namespace hv = host_validated_alias_backfill;
    auto start = begin_revalidation(current, pending, host);
    if (!start) {
        return std::unexpected(std::move(start.error()));
    }
    auto& [fingerprint, audit, stale_host] = *start;
    if (stale_host) {
        return rejected(std::move(current), Reason::StaleHostState, std::move(audit));
    }
    // Here unsafe states are tested before the timeline fingerprint, the reverse of reconcile, so
    // a proposal failing both gets a different reason from each entry.
    if (!pending.proposal.unsafe_states.empty()) {
        return rejected(std::move(current), Reason::UnsafeProposal, std::move(audit));
    }
    if (host.token.timeline_fingerprint != fingerprint) {
        return rejected(std::move(current), Reason::StaleTimeline, std::move(audit));
    }
    auto validated = hv::validate_proposal_source(source, pending.proposal, host);
    if (!validated) {
        return rejected(std::move(current), validated.error(), std::move(audit));
    }
    // Evidence that held in the source says nothing about later revisions, so the places it relies
    // on are compared again in the current timeline.
    if (auto reason = hv::validate_candidate_alias_surface(source, current, pending.proposal)) {
        return rejected(std::move(current), *reason, std::move(audit));
    }
    // Applied to the current timeline, not the source, so revision numbers continue from the
    // latest one and later changes are kept.
    return applied(current, std::move(*validated), std::move(audit));
}

namespace host_validated_alias_backfill {

Result<AcousticAliasBackfillProposal> read_proposal(std::string_view text) {
    return json::read<AcousticAliasBackfillProposal>(text);
}

// The same bytes feed proposal_fingerprint, so a change in this format changes that fingerprint as
// well.
std::string write_proposal(const AcousticAliasBackfillProposal& proposal) {
    return json::write_compact(proposal);
}

Result<PendingAliasBackfill> read_pending(std::string_view text) {
    return json::read<PendingAliasBackfill>(text);
}

std::string write_pending(const PendingAliasBackfill& pending) {
    return json::write_compact(pending);
}

std::string write_token(const HostAliasStateToken& token) {
    return json::write_compact(token);
}

std::string write_decision(const AliasBackfillDecision& decision) {
    return json::write_compact(decision);
}

std::string write_audit(const AliasBackfillAudit& audit) {
    return json::write_compact(audit);
}

std::string_view to_string(AliasBackfillRejectionReason reason) {
    return json::enum_name(reason);
}

AliasBackfillDisposition disposition(const AliasBackfillDecision& decision) {
    return std::holds_alternative<AppliedAliasBackfill>(decision) ? AliasBackfillDisposition::Applied
                                                                  : AliasBackfillDisposition::Rejected;
}

// Works for both alternatives because each has a member of that name. The reference points into
// the decision and must not outlive it.
const AliasBackfillAudit& audit_of(const AliasBackfillDecision& decision) {
    return std::visit([](const auto& d) -> const AliasBackfillAudit& { return d.audit; }, decision);
}

// Accepts an id only when trimming would change nothing, so two ids differing just in outer
// whitespace cannot both pass. Blanks inside an id are allowed.
bool canonical_id(std::string_view id) {
    return !id.empty() && text::trim(id).size() == id.size();
}

// Both bounds are included: 0.8f and 1.0f pass, while NaN and the infinities do not.
bool acceptable_confidence(float confidence) {
    return std::isfinite(confidence) && confidence >= 0.8f && confidence <= 1.0f;
}

// The text behind the state fingerprint. The roster is a std::map, so its rows come in key order
// and equal content gives equal bytes, however it was inserted. Reordering the keys here would
// invalidate tokens already staged.
std::string host_state_document(std::string_view timeline_fingerprint, const SpeakerOverrideSnapshot& overrides,
                                std::uint64_t roster_version, const std::map<std::string, HostAliasRosterRow>& roster,
                                const CannotLinkSnapshot& cannot_links) {
    json::Writer w;
    w.begin_object();
    w.key("timeline_fingerprint");
    w.string(timeline_fingerprint);
    w.key("overrides");
    w.value(overrides);
    w.key("roster_version");
    w.integer(roster_version);
    w.key("roster_rows");
    w.value(roster);
    w.key("cannot_links");
    w.value(cannot_links);
    w.end_object();
    return w.take();
}

Expected<HostAliasStateToken, AliasBackfillError> host_state_token(
    std::string timeline_fingerprint, const SpeakerOverrideSnapshot& overrides, std::uint64_t roster_version,
    const std::map<std::string, HostAliasRosterRow>& roster, const CannotLinkSnapshot& cannot_links) {
    // Hashed before the return moves the timeline fingerprint away; building the token first would
    // hash an emptied string.
    std::string state =
        sha256_hex(host_state_document(timeline_fingerprint, overrides, roster_version, roster, cannot_links));
    return HostAliasStateToken{std::move(timeline_fingerprint), overrides.version, roster_version, std::move(state)};
}

Expected<std::string, AliasBackfillError> proposal_fingerprint(const AcousticAliasBackfillProposal& proposal) {
    return sha256_hex(write_proposal(proposal));
}

// Rebuilding the timeline first checks the snapshot. Only the current spans are hashed, so two
// timelines with different revision histories but the same spans get the same fingerprint.
Expected<std::string, AliasBackfillError> acoustic_timeline_fingerprint(const SpeakerTimelineSnapshot& snapshot) {
    auto timeline = SpeakerTimeline::from_snapshot(snapshot);
    if (!timeline) {
        return std::unexpected(AliasBackfillError::timeline(timeline.error().to_string()));
    }
    return acoustic_fingerprint_of(timeline->current_spans());
}

// Runs before any evidence is judged, so it records the ids as proposed: a malformed proposal may
// list more or fewer than two on either side.
AliasBackfillAudit build_audit(const PendingAliasBackfill& pending, const HostAliasBindingSnapshot& host) {
    const auto& proposal = pending.proposal;
    std::vector<std::string> clean_ids;
    for (const auto& cluster : proposal.clean_clusters) {
        clean_ids.push_back(cluster.final_speaker_id);
    }
    std::vector<std::string> alias_ids;
    for (const auto& occurrence : proposal.trusted_alias_occurrences) {
        alias_ids.insert(alias_ids.end(), occurrence.aliases.begin(), occurrence.aliases.end());
    }
    // Filled by position, and several neighbours have the same type, so swapping the expected and
    // the actual state fingerprint would still compile. The empty braces are the topology anchors,
    // which applied fills in.
    return AliasBackfillAudit{proposal.source_acoustic_fingerprint,
                              host.token.timeline_fingerprint,
                              host.token.override_version,
                              host.token.roster_version,
                              pending.expected_host_state.state_fingerprint,
                              host.token.state_fingerprint,
                              sorted_unique(std::move(clean_ids)),
                              sorted_unique(std::move(alias_ids)),
                              {},
                              sorted_unique(proposal.unsafe_states),
                              proposal.binding_basis};
}

// Adds one revision per span to a private copy of the timeline. If one of them is refused the copy
// is dropped, so a partly rewritten timeline never reaches the caller.
Expected<SpeakerTimelineSnapshot, AliasBackfillError> apply_clean_backfill(
    const SpeakerTimelineSnapshot& current, const std::vector<ValidatedAliasSpan>& spans) {
    auto timeline = SpeakerTimeline::from_snapshot(current);
    if (!timeline) {
        return std::unexpected(AliasBackfillError::timeline(timeline.error().to_string()));
    }
    // After a last revision of 7, three spans become 8, 9 and 10. If the last revision is the
    // highest 64-bit value, the sum wraps to 0, which the loop takes as overflow.
    std::uint64_t next = timeline->revisions().empty() ? 1 : timeline->revisions().back().revision + 1;
    for (const auto& span : spans) {
        // Tested just before a number is used, so a wrap after the final span does no harm, and an
        // empty span list succeeds at any revision.
        if (next == 0) {
            return std::unexpected(AliasBackfillError::of(AliasBackfillErrorKind::RevisionOverflow));
        }
        // A Clean span names exactly one speaker and has that speaker as dominant, the shape
        // validate_candidate_alias_surface also demands of clean spans.
        SpeakerSpanSpec spec{span.range, {span.alias_id}, span.alias_id, span.confidence, EvidenceQuality::Clean};
        auto done = timeline->replace_range(
            SpeakerTimelineRevision{next, span.range, std::string(kBackfillSource), {std::move(spec)}});
        if (!done) {
            return std::unexpected(AliasBackfillError::timeline(done.error().to_string()));
        }
        ++next;
    }
    return timeline->snapshot();
}

// Finds the earlier state a proposal was made from by replaying the candidate's revisions until
// the spans hash to the proposal's fingerprint.
Expected<SpeakerTimelineSnapshot, AliasBackfillError> proposal_source_timeline(
    const SpeakerTimelineSnapshot& candidate, const AcousticAliasBackfillProposal& proposal) {
    // Rebuilding the whole candidate first reports a broken one as a timeline error instead of as
    // a source that was not found.
    if (auto whole = SpeakerTimeline::from_snapshot(candidate); !whole) {
        return std::unexpected(AliasBackfillError::timeline(whole.error().to_string()));
    }
    if (candidate.revisions.empty()) {
        return std::unexpected(AliasBackfillError::of(AliasBackfillErrorKind::ProposalSourceTimelineNotFound));
    }
    // One replay, fingerprinted after each revision; only the spans from the first one a revision can touch (the
    // first ending after its replace range starts) are hashed again.
    SpeakerTimeline replay;
    RunningAcousticFingerprint fingerprint;
    std::optional<std::size_t> matched;
    for (std::size_t i = 0; i < candidate.revisions.size(); ++i) {
        const auto& revision = candidate.revisions[i];
        const auto& spans = replay.current_spans();
        // Has to be counted before the revision is applied, while the list still shows the old
        // spans. With spans ending at 1000, 2000 and 3000 and a replacement starting at 2000, the
        // first two are unchanged.
        const auto unchanged =
            static_cast<std::size_t>(std::partition_point(spans.begin(), spans.end(),
                                                          [&](const SpeakerSpan& s) {
                                                              return s.range.end_ms <= revision.replace_range.start_ms;
                                                          }) -
                                     spans.begin());
        if (auto done = replay.replace_range(revision); !done) {
            return std::unexpected(AliasBackfillError::timeline(done.error().to_string()));
        }
        // The loop does not stop at a match. Revisions can lead back to the same spans, and the
        // longest matching prefix wins.
        if (fingerprint.update(replay.current_spans(), unchanged) == proposal.source_acoustic_fingerprint) {
            matched = i + 1;
        }
    }
    if (!matched) {
        return std::unexpected(AliasBackfillError::of(AliasBackfillErrorKind::ProposalSourceTimelineNotFound));
    }
    // The first replay has run on to the last revision, so the matched prefix is replayed again
    // from an empty timeline.
    SpeakerTimeline source;
    for (std::size_t i = 0; i < *matched; ++i) {
        if (auto done = source.replace_range(candidate.revisions[i]); !done) {
            return std::unexpected(AliasBackfillError::timeline(done.error().to_string()));
        }
    }
    for (const auto& association : candidate.transcript_associations) {
        // A candidate's associations were checked when it was made; none is refused here.
        (void)source.associate_transcript_turn(association.turn, association.audio_range);
    }
    return source.snapshot();
}

// Makes the same acoustic comparison as reconcile, but on the source, before the evidence is
// judged against it.
Expected<ValidatedAliasBackfill, AliasBackfillRejectionReason> validate_proposal_source(
    const SpeakerTimelineSnapshot& source, const AcousticAliasBackfillProposal& proposal,
    const HostAliasBindingSnapshot& host) {
    auto acoustic = acoustic_timeline_fingerprint(source);
    if (!acoustic || *acoustic != proposal.source_acoustic_fingerprint) {
        return std::unexpected(Reason::StaleTimeline);
    }
    return validate_proposal_evidence(source, proposal, host);
}

// The checks on the proposal and the host come first, since they need no timeline, and each one
// relies on the fields set by those before it. Reordering them would change the reported reason or
// read evidence that is still empty.
Expected<ValidatedAliasBackfill, AliasBackfillRejectionReason> validate_proposal_evidence(
    const SpeakerTimelineSnapshot& timeline, const AcousticAliasBackfillProposal& proposal,
    const HostAliasBindingSnapshot& host) {
    ValidatedAliasEvidence evidence;
    if (auto reason = check_clean_clusters(proposal, evidence)) {
        return std::unexpected(*reason);
    }
    if (auto reason = check_trusted_occurrences(proposal, evidence)) {
        return std::unexpected(*reason);
    }
    if (auto reason = check_alias_set(proposal, host, evidence)) {
        return std::unexpected(*reason);
    }
    auto rebuilt = SpeakerTimeline::from_snapshot(timeline);
    if (!rebuilt) {
        return std::unexpected(Reason::UnsafeProposal);
    }
    if (auto reason = check_aliases_in_timeline(*rebuilt, evidence)) {
        return std::unexpected(*reason);
    }
    if (auto reason = check_clean_stretches(*rebuilt, evidence)) {
        return std::unexpected(*reason);
    }

    ValidatedAliasBackfill validated;
    // Sorted positions are paired: clean ids speaker-3 and speaker-5 with aliases A and B give
    // speaker-3 to A and speaker-5 to B. The order is that of text, so speaker-10 comes before
    // speaker-2.
    if (proposal.binding_basis == AliasBindingBasis::UnorderedCooccurrenceSet) {
        validated.bindings = {{evidence.clean_ids[0], evidence.alias_set[0]},
                              {evidence.clean_ids[1], evidence.alias_set[1]}};
    } else {
        auto exact = exact_topology_bindings(evidence.alias_set, evidence.anchors, evidence.clean_topology);
        if (!exact) {
            return std::unexpected(exact.error());
        }
        validated.bindings = std::move(exact->bindings);
        validated.topology_anchors = std::move(exact->anchors);
    }
    // Two entries alone would not do; they must belong to the two clean ids. The lookup with at()
    // below depends on this, as it throws for an id without a binding.
    const bool one_per_clean_id = validated.bindings.size() == evidence.clean_ids.size() &&
                                  std::all_of(evidence.clean_ids.begin(), evidence.clean_ids.end(),
                                              [&](const std::string& id) { return validated.bindings.contains(id); });
    if (!one_per_clean_id) {
        return std::unexpected(Reason::InvalidCleanEvidence);
    }
    if (auto reason = check_cannot_links(proposal, host, evidence, validated.bindings)) {
        return std::unexpected(*reason);
    }

    validated.spans.reserve(evidence.clean_spans.size());
    for (auto& clean : evidence.clean_spans) {
        validated.spans.push_back(
            ValidatedAliasSpan{clean.range, clean.confidence, validated.bindings.at(clean.final_speaker_id)});
    }
    // The order here becomes the order of revision numbers, so the same evidence gives the same
    // history on each run.
    std::stable_sort(validated.spans.begin(), validated.spans.end(),
                     [](const ValidatedAliasSpan& a, const ValidatedAliasSpan& b) {
                         return std::tie(a.range.start_ms, a.range.end_ms, a.alias_id) <
                                std::tie(b.range.start_ms, b.range.end_ms, b.alias_id);
                     });
    return validated;
}

// Follows alias to anchor, anchor to observation, and observation to final speaker id. If A is
// anchored at observation 4 and that belongs to speaker-3, the result binds speaker-3 to A.
Expected<ExactTopologyBindings, AliasBackfillRejectionReason> exact_topology_bindings(
    std::span<const std::string> alias_set, const std::map<std::string, AcousticAliasAnchor>& anchors,
    const std::map<std::uint64_t, CleanObservationTopology>& topology) {
    ExactTopologyBindings result;
    for (const auto& alias : alias_set) {
        const auto anchor = anchors.find(alias);
        if (anchor == anchors.end()) {
            return std::unexpected(Reason::UntrustedAliasEvidence);
        }
        const auto entry = topology.find(anchor->second.observation_id);
        if (entry == topology.end()) {
            return std::unexpected(Reason::InvalidCleanEvidence);
        }
        // The observation id alone is not enough: the anchor and the clean observation must also
        // agree on the evidence record and on the local speaker within it.
        if (entry->second.evidence_record_id != anchor->second.evidence_record_id ||
            entry->second.local_speaker != anchor->second.local_speaker) {
            return std::unexpected(Reason::UntrustedAliasEvidence);
        }
        // The map is keyed by final id, so a second alias reaching the same cluster fails to
        // insert and is refused instead of replacing the first.
        if (!result.bindings.emplace(entry->second.final_speaker_id, alias).second) {
            return std::unexpected(Reason::InvalidCleanEvidence);
        }
        result.anchors.push_back(
            AliasTopologyAnchor{alias, anchor->second.observation_id, entry->second.final_speaker_id});
    }
    std::stable_sort(
        result.anchors.begin(), result.anchors.end(),
        [](const AliasTopologyAnchor& a, const AliasTopologyAnchor& b) { return a.alias_id < b.alias_id; });
    return result;
}

// Lets a proposal go on only for ids to which the host has attached no meaning of its own.
std::optional<AliasBackfillRejectionReason> reject_host_semantic_bindings(const HostAliasBindingSnapshot& host,
                                                                          std::span<const std::string> ids) {
    // A separate pass over the ids, so a manual binding on the second id is reported even when the
    // first has no roster row.
    for (const auto& id : ids) {
        if (host.manual_speaker_ids.contains(id)) {
            return Reason::ManualBinding;
        }
    }
    for (const auto& id : ids) {
        const auto row = host.roster.find(id);
        // An id without a row is refused, because nothing then shows that it is free of a person
        // or a custom name.
        if (row == host.roster.end()) {
            return Reason::MissingHostAliasRow;
        }
        if (row->second.person_id) {
            return Reason::PersonBinding;
        }
        if (row->second.has_custom_display) {
            return Reason::CustomDisplayBinding;
        }
    }
    return std::nullopt;
}

// Compares the current timeline with the proposal in three passes: alias occurrences unchanged
// since the source, clean ranges now held by their clusters, and no other named span left over.
std::optional<AliasBackfillRejectionReason> validate_candidate_alias_surface(
    const SpeakerTimelineSnapshot& source, const SpeakerTimelineSnapshot& current,
    const AcousticAliasBackfillProposal& proposal) {
    auto source_timeline = SpeakerTimeline::from_snapshot(source);
    if (!source_timeline) {
        return Reason::StaleTimeline;
    }
    auto current_timeline = SpeakerTimeline::from_snapshot(current);
    if (!current_timeline) {
        return Reason::InvalidCleanEvidence;
    }
    std::vector<std::string> alias_ids;
    // Several occurrences may share a range, so each range keeps a list of sorted alias sets.
    std::map<RangeKey, std::vector<std::vector<std::string>>> occurrence_aliases;
    for (const auto& occurrence : proposal.trusted_alias_occurrences) {
        alias_ids.insert(alias_ids.end(), occurrence.aliases.begin(), occurrence.aliases.end());
        occurrence_aliases[key_of(occurrence.source_range)].push_back(sorted_unique(occurrence.aliases));
    }
    alias_ids = sorted_unique(std::move(alias_ids));
    std::map<std::string, std::set<RangeKey>> observation_ranges;  // final speaker id -> its observations' ranges
    for (const auto& cluster : proposal.clean_clusters) {
        auto& ranges = observation_ranges[cluster.final_speaker_id];
        for (const auto& observation : cluster.observations) {
            ranges.insert(key_of(observation.source_range));
        }
    }

    const auto& source_spans = source_timeline->current_spans();
    const auto& current_spans = current_timeline->current_spans();
    // Compares the same five values that acoustic_span_bytes hashes, with confidence by bits there
    // as here. A change to one needs the same change to the other, or equal fingerprints would no
    // longer mean equal spans.
    const auto same_acoustics = [](const SpeakerSpan& a, const SpeakerSpan& b) {
        return a.range == b.range && a.speaker_ids == b.speaker_ids && a.dominant_speaker_id == b.dominant_speaker_id &&
               std::bit_cast<std::uint32_t>(a.confidence) == std::bit_cast<std::uint32_t>(b.confidence) &&
               a.evidence_quality == b.evidence_quality;
    };
    for (const auto& occurrence : proposal.trusted_alias_occurrences) {
        const auto before = overlapping(source_spans, occurrence.source_range);
        const auto now = overlapping(current_spans, occurrence.source_range);
        // The form with four iterators also returns false when the counts differ, so a span split
        // or merged inside the range is noticed.
        if (!std::equal(before.begin(), before.end(), now.begin(), now.end(), same_acoustics)) {
            return Reason::AliasObservedOutsideTrustedMixedSet;
        }
    }
    for (const auto& cluster : proposal.clean_clusters) {
        for (const auto& observation : cluster.observations) {
            // The source had Uncertain, nameless spans here; by now the range must be one Clean
            // span with exactly these bounds and this cluster's id. A longer span that merely
            // contains the range does not count.
            const auto now = overlapping(current_spans, observation.source_range);
            if (now.size() != 1 || now[0].range != observation.source_range ||
                now[0].evidence_quality != EvidenceQuality::Clean ||
                now[0].speaker_ids != std::vector<std::string>{cluster.final_speaker_id} ||
                now[0].dominant_speaker_id != cluster.final_speaker_id) {
                return Reason::InvalidCleanEvidence;
            }
        }
    }
    // Looks at the whole timeline, not only the proposed ranges, so a name that turned up
    // elsewhere after the source was taken is found.
    for (const auto& span : current_spans) {
        if (span.speaker_ids.empty()) {
            continue;
        }
        const bool names_alias = std::any_of(span.speaker_ids.begin(), span.speaker_ids.end(),
                                             [&](const std::string& id) { return contains(alias_ids, id); });
        if (names_alias) {
            // An alias may appear only on a span whose exact range and exact pair of ids belong to
            // an occurrence. A single alias inside a trusted range therefore fails, since one id
            // never equals a sorted pair.
            const auto occurrences = occurrence_aliases.find(key_of(span.range));
            const bool trusted =
                occurrences != occurrence_aliases.end() &&
                std::ranges::find(occurrences->second, sorted_unique(span.speaker_ids)) != occurrences->second.end() &&
                span.evidence_quality == EvidenceQuality::Mixed && acceptable_confidence(span.confidence);
            if (!trusted) {
                return Reason::AliasObservedOutsideTrustedMixedSet;
            }
            continue;
        }
        // Without an alias, only final ids of the proposal's clusters may be named.
        for (const auto& id : span.speaker_ids) {
            if (!observation_ranges.contains(id)) {
                return Reason::ThirdIdentity;
            }
        }
        const auto& id = span.speaker_ids.front();
        // The at() lookup cannot throw, because the loop above found each id of this span in the
        // map. The range has to be one of that speaker's own observations; one that belongs to the
        // other cluster is refused.
        if (span.speaker_ids.size() != 1 || span.dominant_speaker_id != id ||
            span.evidence_quality != EvidenceQuality::Clean ||
            !observation_ranges.at(id).contains(key_of(span.range))) {
            return Reason::InvalidCleanEvidence;
        }
    }
    return std::nullopt;
}

}  // namespace host_validated_alias_backfill

}  // namespace halvet
