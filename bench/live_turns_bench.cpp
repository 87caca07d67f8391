// UI-thread cost of live turns with a long meeting held (2,000 committed turns): a final that rewrites a recent
// segment, a final of a new segment, and building a snapshot record; the rate of live turn writes to disk (on the
// meeting's kept connection and opening one each); and the stored work of one turn with its speaker attribution in a
// meeting of 100 and of 10,000 turns (goal: the same).
#include "app/core/live/live_snapshot.h"
#include "app/core/live/live_turn_write.h"
#include "app/core/live/live_turns.h"
#include "app/core/store/speaker_state.h"
#include "app/core/store/turns.h"
#include "bench/bench_database.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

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

// Argument 1: on the connection the meeting keeps, as a live meeting writes; 0: opening one per write.
void BM_LiveTurnWrites(benchmark::State& state) {
    bench::BenchDatabase database("live-turns");
    const bool kept_connection = state.range(0) == 1;
    db::KeptConnection kept;
    std::uint32_t seq = 0;
    for (auto _ : state) {
        Turn turn;
        turn.seq = ++seq % 500;
        turn.speaker = "A";
        turn.source_text = "a sentence of an ongoing meeting";
        LiveTurnWrite write{.session_id = "42", .turn = std::move(turn)};
        if (!(kept_connection ? run_live_turn_write(write, kept) : run_live_turn_write(write))) {
            state.SkipWithError("write failed");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_LiveTurnWrites)->ArgName("kept")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A meeting whose turns were stored live, each with its automatic attribution; then its newest turn is attributed
// anew and written, as a diarizer relabel does, once per round.
void BM_LiveTurnWriteWithAttribution(benchmark::State& state) {
    const auto count = static_cast<std::uint32_t>(state.range(0));
    bench::BenchDatabase database("live-attribution");
    SpeakerOverrideLayer layer;
    std::vector<Turn> turns = bench::meeting_turns(count);
    {
        auto write = db::Write::begin("42", "bench meeting");
        if (!write) {
            state.SkipWithError(write.error().c_str());
            return;
        }
        for (const Turn& turn : turns) {
            const TranscriptTurnRef ref{TranscriptSegmentation::Translation, turn.seq};
            layer.record_automatic(ref, turn.speaker, 1'800'000'000'000, "provider-final");
            auto stored =
                db::record_speaker_attribution_on(write->conn(), "42", *layer.automatic_for(ref), layer.version());
            auto done = db::replace_live_turn_on(write->conn(), "42", SegmentationMode::Translation, turn, turn.speaker,
                                                 1'800'000'000);
            if (!stored || !done) {
                state.SkipWithError("store failed");
                return;
            }
        }
        if (!write->commit()) {
            state.SkipWithError("commit failed");
            return;
        }
    }
    Turn newest = turns.back();
    const TranscriptTurnRef ref{TranscriptSegmentation::Translation, newest.seq};
    std::uint64_t round = 0;
    db::KeptConnection kept;
    for (auto _ : state) {
        newest.speaker = ++round % 2 == 0 ? "A" : "B";
        layer.record_automatic(ref, newest.speaker, 1'800'000'000'000 + round, "live-diarizer-relabel");
        if (!run_live_turn_write(live_turn_write("42", newest, SegmentationMode::Translation, layer), kept)) {
            state.SkipWithError("write failed");
            break;
        }
    }
}
BENCHMARK(BM_LiveTurnWriteWithAttribution)->Arg(100)->Arg(10'000)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace halvet
