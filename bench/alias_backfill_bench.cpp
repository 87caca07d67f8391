// The alias backfill inside the final-session commit of a 3-hour meeting: finding the proposal's source timeline
// among the revision prefixes of the committed timeline (1,000 revisions, about 3,000 current spans), then
// re-validating the candidate against it and applying the backfill. Both run inside the store's immediate
// transaction, so together they should stay under 300 ms. The plain form, which rebuilds and re-hashes every
// prefix from scratch, is measured beside it.
#include "diarization/host_validated_alias_backfill.h"
#include "diarization/reconciliation.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

namespace halvet {
namespace {

namespace hv = host_validated_alias_backfill;

constexpr uint64_t kWindows = 990;              // live revisions, three spans each
constexpr uint64_t kBackfillWindowMs = 10'900;  // 990 x 10.9 s = 3 hours
constexpr uint64_t kFinalRevisions = 10;        // the final pass, each over 99 windows

SpeakerSpanSpec spec(uint64_t start, uint64_t end, std::vector<std::string> ids, float confidence,
                     EvidenceQuality quality) {
    std::optional<std::string> dominant;
    if (!ids.empty()) {
        dominant = ids.front();
    }
    return SpeakerSpanSpec{{start, end}, std::move(ids), std::move(dominant), confidence, quality};
}

std::string clean_speaker(uint64_t window) {
    return window % 2 == 0 ? "speaker-a" : "speaker-b";
}

// One window: a stretch the live diarizer left uncertain (clean for the final pass), the two live ids together,
// then clean speech of nobody in particular.
std::vector<SpeakerSpanSpec> window_spans(uint64_t window, bool final_pass) {
    const uint64_t s = window * kBackfillWindowMs;
    std::vector<SpeakerSpanSpec> spans;
    if (final_pass) {
        spans.push_back(spec(s, s + 3000, {clean_speaker(window)}, 0.9f, EvidenceQuality::Clean));
    } else {
        spans.push_back(spec(s, s + 3000, {}, 0.4f, EvidenceQuality::Uncertain));
    }
    spans.push_back(spec(s + 4000, s + 6000, {"mic-1", "mic-2"}, 0.9f, EvidenceQuality::Mixed));
    spans.push_back(spec(s + 7000, s + 10'000, {}, 0.7f, EvidenceQuality::Clean));
    return spans;
}

struct Commit {
    SpeakerTimelineSnapshot committed;
    AcousticAliasBackfillProposal proposal;
    HostAliasBindingSnapshot host;
};

Commit three_hour_commit() {
    Commit commit;
    SpeakerTimelineSnapshot live;
    for (uint64_t w = 0; w < kWindows; ++w) {
        live.revisions.push_back(SpeakerTimelineRevision{
            w + 1, {w * kBackfillWindowMs, (w + 1) * kBackfillWindowMs}, "live-diarizer", window_spans(w, false)});
    }
    commit.committed = live;
    const uint64_t per_final = kWindows / kFinalRevisions;
    for (uint64_t f = 0; f < kFinalRevisions; ++f) {
        SpeakerTimelineRevision revision{kWindows + f + 1,
                                         {f * per_final * kBackfillWindowMs, (f + 1) * per_final * kBackfillWindowMs},
                                         "final-session-reconciliation/v1/mic",
                                         {}};
        for (uint64_t w = f * per_final; w < (f + 1) * per_final; ++w) {
            auto spans = window_spans(w, true);
            revision.spans.insert(revision.spans.end(), spans.begin(), spans.end());
        }
        commit.committed.revisions.push_back(std::move(revision));
    }

    auto& proposal = commit.proposal;
    proposal.source_acoustic_fingerprint = *hv::acoustic_timeline_fingerprint(live);
    proposal.clean_clusters = {{"speaker-a", {}}, {"speaker-b", {}}};
    for (uint64_t w = 0; w < kWindows; ++w) {
        const uint64_t s = w * kBackfillWindowMs;
        proposal.clean_clusters[w % 2].observations.push_back(
            CleanBackfillObservation{w, w + 1, w % 2, {s, s + 3000}, 0.9f});
        TrustedAliasOccurrence occurrence{w + 1, {s + 4000, s + 6000},   {"mic-1", "mic-2"}, {},
                                          0.9f,  IndependentCoactivity{}};
        if (w < 2) {
            occurrence.observation_anchors = {AcousticAliasAnchor{w == 0 ? "mic-1" : "mic-2", w, w + 1, w % 2}};
        }
        proposal.trusted_alias_occurrences.push_back(std::move(occurrence));
    }

    std::map<std::string, HostAliasRosterRow> roster;
    for (const char* id : {"mic-1", "mic-2", "speaker-a", "speaker-b"}) {
        roster.emplace(id, HostAliasRosterRow{id, id, 0, std::nullopt, false});
    }
    auto token = hv::host_state_token(*reconciliation::timeline_fingerprint(commit.committed),
                                      SpeakerOverrideSnapshot{1, {}, {}}, 1, roster, CannotLinkSnapshot{});
    commit.host = HostAliasBindingSnapshot{*token, CannotLinkSnapshot{}, {}, roster};
    return commit;
}

void BM_SourceTimelineThenReconcileCandidate(benchmark::State& state) {
    const Commit commit = three_hour_commit();
    const auto pending = HostValidatedAliasBackfill::stage(commit.proposal, commit.host.token);
    for (auto _ : state) {
        auto source = hv::proposal_source_timeline(commit.committed, commit.proposal);
        if (!source) {
            state.SkipWithError(source.error().to_string().c_str());
            return;
        }
        auto decision =
            HostValidatedAliasBackfill::reconcile_candidate(std::move(*source), commit.committed, pending, commit.host);
        if (!decision || hv::disposition(*decision) != AliasBackfillDisposition::Applied) {
            state.SkipWithError("the backfill was not applied");
            return;
        }
        benchmark::DoNotOptimize(decision);
    }
    state.counters["revisions"] = static_cast<double>(commit.committed.revisions.size());
}
BENCHMARK(BM_SourceTimelineThenReconcileCandidate)->Unit(benchmark::kMillisecond);

// The definition taken literally: every prefix rebuilt from its snapshot and all its spans re-hashed.
void BM_SourceTimelinePlainPrefixRehash(benchmark::State& state) {
    const Commit commit = three_hour_commit();
    for (auto _ : state) {
        SpeakerTimeline replay;
        size_t matched = 0;
        for (size_t i = 0; i < commit.committed.revisions.size(); ++i) {
            (void)replay.replace_range(commit.committed.revisions[i]);
            if (*hv::acoustic_timeline_fingerprint(replay.snapshot()) == commit.proposal.source_acoustic_fingerprint) {
                matched = i + 1;
            }
        }
        if (matched != kWindows) {
            state.SkipWithError("the source prefix was not found");
            return;
        }
        benchmark::DoNotOptimize(matched);
    }
}
BENCHMARK(BM_SourceTimelinePlainPrefixRehash)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace halvet
