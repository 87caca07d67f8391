// The full-record view's per-frame rules over a meeting of 10,000 turns: the active row under the play position and
// the 150 waveform bars' colours (the goal: each under 0.5 ms).
#include "app/core/windows/main/full_record/navigation.h"
#include "app/core/windows/main/full_record/player_bar.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace halvet::bench {
namespace {

constexpr std::uint32_t kTurns = 10000;

// A turn every 4 s by one of six speakers, every fifth the user's.
std::vector<Turn> meeting_turns() {
    std::vector<Turn> turns(kTurns);
    for (std::uint32_t i = 0; i < kTurns; ++i) {
        turns[i].speaker = i % 5 == 0 ? "我" : std::string(1, static_cast<char>('A' + i % 6));
        turns[i].role = i % 5 == 0 ? Role::Me : Role::Peer;
        turns[i].start_sec = i * 4;
    }
    return turns;
}

void BM_FullRecordActiveRow10000(benchmark::State& state) {
    const std::vector<Turn> turns = meeting_turns();
    const std::vector<std::size_t> visible = record::visible_turn_ix(turns, nullptr);
    float cursor = 0.0F;
    for (auto _ : state) {
        auto active = record::active_idx(turns, visible, cursor);
        benchmark::DoNotOptimize(active);
        cursor = cursor > 40000.0F ? 0.0F : cursor + 97.3F;
    }
}
BENCHMARK(BM_FullRecordActiveRow10000)->Unit(benchmark::kMicrosecond);

void BM_FullRecordBarColours10000(benchmark::State& state) {
    const std::vector<Turn> turns = meeting_turns();
    const float total = static_cast<float>(kTurns * 4);
    const auto colour_of = [](std::string_view key) -> std::optional<std::uint32_t> {
        return key == "B" ? std::nullopt : std::optional<std::uint32_t>(0x3366ccffU);
    };
    for (auto _ : state) {
        auto colours = record::bar_colours(turns, total, colour_of);
        benchmark::DoNotOptimize(colours);
    }
}
BENCHMARK(BM_FullRecordBarColours10000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace halvet::bench
