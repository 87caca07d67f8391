// The diarizer's proposal that live speaker ids of a meeting are aliases of clean acoustic speakers, and its one
// JSON form, shared by the diarizer's "[speaker_alias_backfill_proposal]" line and the stored proposal column.
//
//   auto proposal = host_validated_alias_backfill::read_proposal(payload);   // decoding only; validated later
//   if (!proposal) { ...malformed line... }
//   std::string stored = host_validated_alias_backfill::write_proposal(*proposal);   // compact, declared order
//
// Thread rule: plain values and stateless functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.h"
#include "base/result.h"
#include "diarization/cannot_link.h"
#include "diarization/timeline.h"
#include "diarization/timeline_codec.h"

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

namespace host_validated_alias_backfill {

// Decoding only: keys in any order, unknown keys (such as the line envelope's "observed_sample") skipped, a
// missing "binding_basis" read as "exact_topology"; never a partial record.
Result<AcousticAliasBackfillProposal> read_proposal(std::string_view text);
// Compact, keys in declared order, "binding_basis" always written last.
std::string write_proposal(const AcousticAliasBackfillProposal& proposal);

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

}  // namespace halvet
