// UI-thread cost of live turns with a long meeting held (2,000 committed turns): a final that rewrites a recent
// segment, a final of a new segment, and building a snapshot record; and the rate of live turn writes to disk.
#include "app/core/live/live_snapshot.h"
#include "app/core/live/live_turn_write.h"
#include "app/core/live/live_turns.h"
#include "bench/bench_database.h"

#include <benchmark/benchmark.h>

#include <string>

namespace halvet {
namespace {

constexpr std::uint32_t kLiveTurns = 2000;

LiveSets long_meeting() {
    LiveSets sets;
    LiveSet& set = live_set(sets, SegmentationMode::Translation);
    for (std::uint32_t i = 1; i <= kLiveTurns; ++i) {
        Turn turn;
        turn.seq = i;
        turn.speaker = i % 3 == 0 ? "我" : "A";
        turn.role = i % 3 == 0 ? Role::Me : Role::Peer;
        turn.source_text = "这是第" + std::to_string(i) + "句话，我们讨论一下下一个季度的计划。";
        turn.target_text = "Sentence " + std::to_string(i) + " about next quarter's plan.";
        set.turns.push_back(std::move(turn));
        set.segment_keys.push_back("segment-" + std::to_string(i));
    }
    return sets;
}

TranscriptPayload final_payload(std::string key, std::string source) {
    return {.channel = "system",
            .segment_id = std::move(key),
            .source = std::move(source),
            .translations = {{"en", "translated"}}};
}

void BM_FinalRewritesRecentSegment(benchmark::State& state) {
    LiveSets sets = long_meeting();
    PendingTurns pending;
    std::uint32_t counter = kLiveTurns;
    std::uint64_t round = 0;
    for (auto _ : state) {
        const auto payload = final_payload("segment-1995", "revision " + std::to_string(++round));
        Turn turn = payload_to_turn(payload, {.target_lang = "en-US"}, counter);
        auto placed = place_final(sets, pending, ChannelKind::System, SegmentationMode::Translation, payload.segment_id,
                                  std::move(turn), false, false);
        benchmark::DoNotOptimize(placed);
    }
}
BENCHMARK(BM_FinalRewritesRecentSegment)->Unit(benchmark::kMicrosecond);

void BM_FinalOfNewSegment(benchmark::State& state) {
    LiveSets sets = long_meeting();
    LiveSet& set = live_set(sets, SegmentationMode::Translation);
    set.turns.reserve(kLiveTurns + 1);
    set.segment_keys.reserve(kLiveTurns + 1);
    PendingTurns pending;
    std::uint32_t counter = kLiveTurns;
    for (auto _ : state) {
        const auto payload = final_payload("segment-new", "a new utterance");
        Turn turn = payload_to_turn(payload, {.target_lang = "en-US"}, counter);
        auto placed = place_final(sets, pending, ChannelKind::System, SegmentationMode::Translation, payload.segment_id,
                                  std::move(turn), false, false);
        benchmark::DoNotOptimize(placed);
        // Back to 2,000 turns for the next round (one turn's destruction is timed too).
        set.turns.pop_back();
        set.segment_keys.pop_back();
    }
}
BENCHMARK(BM_FinalOfNewSegment)->Unit(benchmark::kMicrosecond);

void BM_SnapshotRecord(benchmark::State& state) {
    const LiveSets sets = long_meeting();
    Session model;
    model.id = "42";
    model.title = "Weekly planning";
    for (auto _ : state) {
        auto record = live_snapshot_record({.live = true,
                                            .live_session = &model,
                                            .tags = {"planning"},
                                            .recorded = std::chrono::hours(2),
                                            .input_seconds = 7200,
                                            .live_sets = &sets,
                                            .now_secs = 1'800'000'000});
        benchmark::DoNotOptimize(record);
    }
}
BENCHMARK(BM_SnapshotRecord)->Unit(benchmark::kMicrosecond);

void BM_LiveTurnWrites(benchmark::State& state) {
    bench::BenchDatabase database("live-turns");
    std::uint32_t seq = 0;
    for (auto _ : state) {
        Turn turn;
        turn.seq = ++seq % 500;
        turn.speaker = "A";
        turn.source_text = "a sentence of an ongoing meeting";
        if (!run_live_turn_write({.session_id = "42", .turn = std::move(turn)})) {
            state.SkipWithError("write failed");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_LiveTurnWrites)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace halvet
