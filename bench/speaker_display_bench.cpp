// The live view's speaker projection, which runs on every UI tick: 2,000 live turns of a 3-hour meeting, each
// associated with its audio on the live timeline and attributed automatically, projected through the window's
// speaker map. The whole pass must stay under 2 ms.
#include "app/core/view_model/speaker_labels.h"
#include "app/core/windows/main/speaker_roster.h"
#include "bench/live_speaker_revisions.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

namespace halvet {
namespace {

constexpr std::uint32_t kDisplayedTurns = 2000;

void BM_ProjectLiveSpeakerDisplay(benchmark::State& state) {
    SpeakerRosterController roster{SpeakerRosterServices{}};

    SpeakerOverrideLayer overrides;
    SpeakerTimeline timeline;
    for (auto& revision : bench::meeting_revisions())
        (void)timeline.replace_range(std::move(revision));
    const std::uint64_t turn_ms = bench::kMeetingMs / kDisplayedTurns;
    std::vector<Turn> turns;
    for (std::uint32_t seq = 0; seq < kDisplayedTurns; ++seq) {
        const TranscriptTurnRef ref{TranscriptSegmentation::Source, seq};
        (void)timeline.associate_transcript_turn(ref, AudioRange{seq * turn_ms, (seq + 1) * turn_ms});
        const std::string speaker = "speaker-" + std::to_string(seq % 4);
        overrides.record_automatic(ref, speaker, 1, "provider-final");
        Turn turn;
        turn.seq = seq;
        turn.speaker = roster.speaker_map().ensure(speaker, windows::shared::kSpeakerPalette).label;
        turn.provisional = seq + 20 >= kDisplayedTurns;  // the newest turns are still settling
        turns.push_back(std::move(turn));
    }
    roster.replace_live_timeline(std::move(timeline));

    for (auto _ : state) {
        roster.project_live_speaker_display(turns, overrides);
        benchmark::DoNotOptimize(turns.data());
    }
    state.SetItemsProcessed(state.iterations() * kDisplayedTurns);
}
BENCHMARK(BM_ProjectLiveSpeakerDisplay)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace halvet
