// The live speaker path over a 3-hour meeting: the diarizer sends a revision every 2 s that re-states the last
// 10 s of audio, each revision is applied to the live timeline, and the interval map is rebuilt from it. Each
// revision must cost well under 1 ms; the counters report the cost per revision.
#include "bench/live_speaker_revisions.h"
#include "diarization/map.h"
#include "diarization/timeline.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace halvet {
namespace {

SpeakerTimeline full_meeting() {
    SpeakerTimeline timeline;
    for (auto& revision : bench::meeting_revisions()) {
        (void)timeline.replace_range(std::move(revision));
    }
    return timeline;
}

void per_revision_counter(benchmark::State& state, int64_t revisions_per_iteration) {
    state.SetItemsProcessed(state.iterations() * revisions_per_iteration);
    // Shown as time per revision ("1.6us").
    state.counters["per_revision"] =
        benchmark::Counter(static_cast<double>(state.iterations() * revisions_per_iteration),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Replaying a whole meeting's history, as loading a stored timeline does.
void BM_TimelineApplyMeeting(benchmark::State& state) {
    const auto revisions = bench::meeting_revisions();
    for (auto _ : state) {
        SpeakerTimeline timeline;
        for (const auto& revision : revisions) {
            benchmark::DoNotOptimize(timeline.replace_range(revision));
        }
        state.counters["spans"] = static_cast<double>(timeline.current_spans().size());
    }
    per_revision_counter(state, static_cast<int64_t>(revisions.size()));
}
BENCHMARK(BM_TimelineApplyMeeting)->Unit(benchmark::kMillisecond);

// One live revision at the end of a 3-hour timeline, then the map rebuilt from the whole timeline.
void BM_LiveRevisionAndMapRebuild(benchmark::State& state) {
    SpeakerTimeline timeline = full_meeting();
    auto live = std::make_shared<map::LiveSpeakerMap>();
    uint64_t number = timeline.revisions().back().revision;
    for (auto _ : state) {
        benchmark::DoNotOptimize(timeline.replace_range(bench::live_revision(++number, bench::kMeetingMs)));
        live->assign(map::intervals_from_timeline(timeline));
    }
    state.counters["spans"] = static_cast<double>(timeline.current_spans().size());
    per_revision_counter(state, 1);
}
BENCHMARK(BM_LiveRevisionAndMapRebuild)->Unit(benchmark::kMicrosecond);

// The map rebuild alone: it walks every current span, so it grows with the meeting.
void BM_MapRebuildFromTimeline(benchmark::State& state) {
    const SpeakerTimeline timeline = full_meeting();
    auto live = std::make_shared<map::LiveSpeakerMap>();
    for (auto _ : state) {
        live->assign(map::intervals_from_timeline(timeline));
    }
    per_revision_counter(state, 1);
}
BENCHMARK(BM_MapRebuildFromTimeline)->Unit(benchmark::kMicrosecond);

// The revision alone, without the rebuild.
void BM_LiveRevision(benchmark::State& state) {
    SpeakerTimeline timeline = full_meeting();
    uint64_t number = timeline.revisions().back().revision;
    for (auto _ : state) {
        benchmark::DoNotOptimize(timeline.replace_range(bench::live_revision(++number, bench::kMeetingMs)));
    }
    per_revision_counter(state, 1);
}
BENCHMARK(BM_LiveRevision)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace halvet
