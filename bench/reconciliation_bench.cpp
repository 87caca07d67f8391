// Final-session reconciliation of a 3-hour meeting inside the store's commit: the host check fingerprints the
// current and the scheduled timeline, then reconciles about 1,500 live revisions (3,000 spans), 5,000 learning
// decisions and 2,000 turns against a final pass that relabels every tenth clean span. It runs inside an immediate
// transaction where other writers wait at most 5,000 ms, so it must stay well below that (goal: 200 ms).
#include "diarization/reconciliation.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

namespace halvet {
namespace {

constexpr uint64_t kReconciledRevisions = 1500;
constexpr uint64_t kRevisionMs = 7200;  // 1,500 x 7.2 s = 3 hours
// Turns start 5,400 ms apart, and 2,000 x 5.4 s is again 3 hours, so this count and that spacing
// must change together to keep the turns spread over the whole meeting.
constexpr uint32_t kReconciledTurns = 2000;
// The revision loop gives two decisions per revision, 3,000 in all; padding supplies the other
// 2,000.
constexpr size_t kDecisions = 5000;

// Six ids in rotation, so speaker(n) and speaker(n + 1) always differ: 5 gives "speaker-5" and 6
// gives "speaker-0". The two-speaker spans and decisions rely on that.
std::string speaker(uint64_t n) {
    return "speaker-" + std::to_string(n % 6);
}

// The fields are filled by position, so a change to the order in LearningDecision must be followed
// here and in blocked_decision.
LearningDecision clean_decision(AudioRange range, std::string id) {
    return LearningDecision{range,
                            AcousticEvidence::CleanSingle,
                            {std::move(id)},
                            LearningAction::Learned,
                            0.6f,
                            {LearningTarget::SessionRepresentation, LearningTarget::GlobalRecluster},
                            LearningReason::CleanSingleSpeaker,
                            false,
                            false};
}

LearningDecision blocked_decision(AudioRange range, std::string a, std::string b) {
    return LearningDecision{
        range, AcousticEvidence::TwoSpeakerOverlap, {std::move(a), std::move(b)},     LearningAction::Blocked,
        0.0f,  {LearningTarget::GlobalRecluster},   LearningReason::OverlappedSpeech, false,
        false};
}

// `current` and the live timeline inside `input` are copies of the same snapshot.
struct ReconciledMeeting {
    SpeakerTimelineSnapshot current;
    ReconciliationInput input;
};

ReconciledMeeting three_hour_meeting() {
    SpeakerTimelineSnapshot live;
    std::vector<SpeakerSpanSpec> final_pass;
    std::vector<LearningDecision> decisions;
    for (uint64_t i = 0; i < kReconciledRevisions; ++i) {
        const uint64_t start = i * kRevisionMs;
        // Each revision is halved into a clean span and a tail: revision 3 covers 21,600 to 28,800
        // ms and splits at 25,200.
        const uint64_t middle = start + kRevisionMs / 2;
        const uint64_t end = start + kRevisionMs;
        SpeakerSpanSpec clean{{start, middle}, {speaker(i)}, speaker(i), 0.8f, EvidenceQuality::Clean};
        // Every third tail holds two speakers, the others one. For i = 3 it is speaker-3 with
        // speaker-4, for i = 4 only speaker-5.
        SpeakerSpanSpec tail =
            i % 3 == 0
                ? SpeakerSpanSpec{{middle, end}, {speaker(i), speaker(i + 1)}, speaker(i), 0.6f, EvidenceQuality::Mixed}
                : SpeakerSpanSpec{{middle, end}, {speaker(i + 1)}, speaker(i + 1), 0.7f, EvidenceQuality::Uncertain};
        live.revisions.push_back({i + 1, {start, end}, "live-diarizer", {clean, tail}});

        // The final pass relabels every tenth clean span to its own final-pass id, backed by clean evidence.
        SpeakerSpanSpec relabelled = clean;
        // This hits 150 of the 1,500 revisions. Since i is a multiple of 10, i % 6 is only 0, 4 or
        // 2, so three distinct "-final" ids appear.
        if (i % 10 == 0) {
            const std::string id = speaker(i) + "-final";
            relabelled.speaker_ids = {id};
            relabelled.dominant_speaker_id = id;
            decisions.push_back(clean_decision(clean.range, id));
        } else {
            decisions.push_back(clean_decision(clean.range, speaker(i)));
        }
        // The clean half goes in before the tail, which keeps the final pass in time order. The
        // live revision already took its own copy of the tail, so it can be moved here.
        final_pass.push_back(std::move(relabelled));
        final_pass.push_back(std::move(tail));
        if (decisions.size() < kDecisions) {
            decisions.push_back(blocked_decision({middle, end}, speaker(i), speaker(i + 1)));
        }
    }
    while (decisions.size() < kDecisions) {
        // The modulus keeps each one-second range inside the meeting. The first padding decision
        // has 3,000 before it, so it starts at 2,991,000 ms with speaker-0; the next starts 997 ms
        // later with speaker-1, as 997 % 6 is 1.
        const uint64_t at = decisions.size() * 997 % (kReconciledRevisions * kRevisionMs - 1000);
        decisions.push_back(clean_decision({at, at + 1000}, speaker(at)));
    }
    for (uint32_t t = 0; t < kReconciledTurns; ++t) {
        const uint64_t start = uint64_t{t} * 5400;
        live.transcript_associations.push_back({{TranscriptSegmentation::Source, t}, {start, start + 4000}});
    }

    // Copied only once the revisions and turns are complete, so the candidate differs from the
    // live timeline by nothing but the revision added next.
    SpeakerTimelineSnapshot candidate = live;
    // One revision, numbered 1,501 after the live ones, spans the whole meeting and carries all
    // 3,000 final spans.
    candidate.revisions.push_back({kReconciledRevisions + 1,
                                   {0, kReconciledRevisions * kRevisionMs},
                                   "diarizer-final-pass",
                                   std::move(final_pass)});

    CannotLinkGraph graph;
    // Five neighbouring pairs, speaker-0 with speaker-1 up to speaker-4 with speaker-5. Each
    // observation starts at the middle of revision 3n, where a two-speaker tail begins: 3,600 ms,
    // then 25,200 ms.
    for (uint64_t n = 0; n < 5; ++n) {
        const uint64_t start = n * 3 * kRevisionMs + kRevisionMs / 2;
        (void)graph.observe({{start, start + 500},
                             "live-diarizer",
                             {speaker(n), speaker(n + 1)},
                             0.9f,
                             EvidenceQuality::Mixed,
                             IndependentCoactivity{}},
                            0.5f);
    }

    auto key = ReconciliationRunKey::make("audio-fingerprint", "halvet-diarizer@0.8.5:wespeaker", "configuration",
                                          {ReconciliationTrack::System, ReconciliationClockBasis::SourceAudio});
    return {live, {*key, live, std::move(candidate), std::move(decisions), graph.snapshot()}};
}

void BM_FinalSessionReconciliationFinish(benchmark::State& state) {
    const ReconciledMeeting meeting = three_hour_meeting();
    for (auto _ : state) {
        // finish() takes both arguments by move, so every iteration needs fresh copies; they are
        // made with the timer paused to keep copying three hours of spans out of the result.
        state.PauseTiming();
        SpeakerTimelineSnapshot current = meeting.current;
        ReconciliationInput input = meeting.input;
        state.ResumeTiming();
        auto host = FinalSessionReconciliationHost::finish(std::move(current), std::move(input));
        // Two failures are told apart: an empty `host` has no reason to read, while a host without
        // a result carries its reason in `failure`.
        if (!host || !host->result) {
            state.SkipWithError(host ? host->failure->reason.c_str() : "fingerprint failed");
            return;
        }
        benchmark::DoNotOptimize(host->timeline.revisions.data());
        // Overwritten in each iteration, so the report shows the last run's count; the input is
        // the same every time.
        state.counters["changed_ranges"] = static_cast<double>(host->result->audit.changed_acoustic_ranges.size());
    }
}
BENCHMARK(BM_FinalSessionReconciliationFinish)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace halvet
