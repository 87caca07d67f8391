// The live speaker attribution's reads of the interval map at a meeting's end, after 1 and after 10 hours: each
// 250 ms tick settles the turns that ended (the latest covered end) and re-checks the last 20 s of turns (the dominant
// speaker of each), and each partial asks who dominates the turn so far. Goal: the tenth hour's tick costs what the
// first hour's does.
#include "diarization/map.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

namespace halvet {
namespace {

constexpr std::uint64_t kTurnMs = 2000;
constexpr std::uint64_t kStepMs = 2300;
// Turns still re-checked at a tick: one a second over the re-check lifetime of 20 s.
constexpr int kRechecks = 20;

// Two speakers taking 2 s turns with 300 ms between them, for `hours`.
map::IntervalList meeting_of(std::int64_t hours) {
    map::IntervalList intervals;
    const std::uint64_t end = static_cast<std::uint64_t>(hours) * 3600 * 1000;
    for (std::uint64_t at = 0, n = 0; at + kTurnMs <= end; at += kStepMs, ++n) {
        intervals.emplace_back(at, map::SpeakerInterval{at + kTurnMs, n % 2 == 0 ? "S1" : "S2"});
    }
    return intervals;
}

void BM_LiveAttributionTick(benchmark::State& state) {
    map::LiveSpeakerMap live;
    const map::IntervalList meeting = meeting_of(state.range(0));
    live.assign(meeting);
    const std::uint64_t now = meeting.back().second.end_ms;
    for (auto _ : state) {
        benchmark::DoNotOptimize(map::latest_interval_end(live));
        for (int i = 0; i < kRechecks; ++i) {
            const std::uint64_t start = now - static_cast<std::uint64_t>(kRechecks - i) * 1000;
            benchmark::DoNotOptimize(map::speaker_dominant_in_range(live, start, start + kTurnMs));
        }
        // A partial of the turn being spoken.
        benchmark::DoNotOptimize(map::speaker_dominant_in_range(live, now - 3000, now));
    }
    state.counters["intervals"] = static_cast<double>(meeting.size());
}
BENCHMARK(BM_LiveAttributionTick)->Arg(1)->Arg(10)->ArgName("hours")->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace halvet
