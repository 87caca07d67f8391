// A small meeting in which two live ids ("mic-1", "mic-2") appear only together, in one trusted mixed stretch,
// while the diarizer's final pass found two clean speakers ("speaker-a", "speaker-b") in stretches the live
// timeline left unattributed. Tests change one thing and expect one rejection reason.
#pragma once

#include "diarization/host_validated_alias_backfill.h"
#include "diarization/reconciliation.h"
#include "diarization/tests/timeline_fixtures.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace halvet::test {

// The span carries no ids, no dominant id and confidence 0.5, so it says that nobody was
// recognised here. Tests pass Mixed or Clean as quality to get the same empty span rejected.
inline SpeakerSpanSpec unattributed(uint64_t start, uint64_t end,
                                    EvidenceQuality quality = EvidenceQuality::Uncertain) {
    return raw_span(start, end, {}, std::nullopt, 0.5f, quality);
}

inline SpeakerSpanSpec alias_mix(uint64_t start, uint64_t end, std::vector<std::string> ids = {"mic-1", "mic-2"},
                                 float confidence = 0.9f) {
    // The first id becomes the dominant one, and an empty list gives none. This has to run before
    // the return statement, which moves ids away.
    std::optional<std::string> dominant = ids.empty() ? std::nullopt : std::optional(ids.front());
    return raw_span(start, end, std::move(ids), std::move(dominant), confidence, EvidenceQuality::Mixed);
}

inline SpeakerSpanSpec clean_final(uint64_t start, uint64_t end, const std::string& id, float confidence = 0.9f) {
    return raw_span(start, end, {id}, id, confidence, EvidenceQuality::Clean);
}

// The row has no linked person and no custom display, so an alias with this row can be bound until
// a test changes it.
inline HostAliasRosterRow roster_row(const std::string& id) {
    return HostAliasRosterRow{id, "Speaker " + id, 0xff3366ccu, std::nullopt, false};
}

// Fields are plain data to edit first; timeline(), host() and proposal_on() compute their results
// from them at each call. A snapshot taken before an edit keeps the old state.
struct AliasScenario {
    // Spans of the one live revision over [0, 1000).
    std::vector<SpeakerSpanSpec> spans = {unattributed(100, 200), alias_mix(300, 400), unattributed(500, 600)};
    AcousticAliasBackfillProposal proposal;
    SpeakerOverrideSnapshot overrides{2, {}, {}};
    std::uint64_t roster_version = 4;
    std::map<std::string, HostAliasRosterRow> roster;
    std::set<std::string> manual_speaker_ids;
    CannotLinkSnapshot cannot_links;

    explicit AliasScenario(AliasBindingBasis basis = AliasBindingBasis::ExactTopology) {
        // The two observations sit exactly on the unattributed spans: observation 1 on [100, 200)
        // with local speaker 0, observation 2 on [500, 600) with local speaker 1.
        proposal.clean_clusters = {
            QualifiedCleanCluster{"speaker-a", {CleanBackfillObservation{1, 20, 0, {100, 200}, 0.9f}}},
            QualifiedCleanCluster{"speaker-b", {CleanBackfillObservation{2, 20, 1, {500, 600}, 0.85f}}},
        };
        TrustedAliasOccurrence occurrence{20, {300, 400}, {"mic-1", "mic-2"}, {}, 0.9f, IndependentCoactivity{}};
        // Anchors tie mic-1 to observation 1 and mic-2 to observation 2 by id, record 20 and local
        // speaker. The unordered basis must have none, since an anchor there is itself a reason
        // for rejection.
        if (basis == AliasBindingBasis::ExactTopology) {
            occurrence.observation_anchors = {AcousticAliasAnchor{"mic-1", 1, 20, 0},
                                              AcousticAliasAnchor{"mic-2", 2, 20, 1}};
        }
        proposal.trusted_alias_occurrences = {occurrence};
        proposal.binding_basis = basis;
        // The clean ids need rows too: the unordered basis rejects a proposal when one is missing,
        // while the exact basis does not.
        for (const char* id : {"mic-1", "mic-2", "speaker-a", "speaker-b"}) {
            roster.emplace(id, roster_row(id));
        }
    }

    SpeakerTimelineSnapshot timeline() const { return {{revision(1, 0, 1000, spans)}, {}}; }

    HostAliasBindingSnapshot host(const SpeakerTimelineSnapshot& current) const {
        // Both results are dereferenced unchecked, so the timeline passed in must be one that can
        // be fingerprinted. Tests with a broken timeline take the host from the good one.
        // manual_speaker_ids goes into the snapshot but is not an input of the token.
        auto token = host_validated_alias_backfill::host_state_token(*reconciliation::timeline_fingerprint(current),
                                                                     overrides, roster_version, roster, cannot_links);
        return HostAliasBindingSnapshot{*token, cannot_links, manual_speaker_ids, roster};
    }

    // The proposal as computed on `source`: its acoustic fingerprint filled in.
    AcousticAliasBackfillProposal proposal_on(const SpeakerTimelineSnapshot& source) const {
        // Works on a copy, so one scenario can give proposals for several timelines. Any
        // fingerprint set on the member beforehand is overwritten.
        AcousticAliasBackfillProposal out = proposal;
        out.source_acoustic_fingerprint = *host_validated_alias_backfill::acoustic_timeline_fingerprint(source);
        return out;
    }
};

}  // namespace halvet::test
