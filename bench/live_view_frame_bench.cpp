// The live transcript view's frame, built on every render while a meeting records: the rows of a long meeting
// (committed turns, two partials, leading punctuation reflowed), the toolbar, the list state's tail splice and the
// views of the rows in sight. Goal: under 5 ms at 5,000 turns. Also the underline runs of one long Chinese turn with
// many speaker ranges, as a hovered row builds them.
//
//   build/release/bench/halvet_bench --benchmark_filter='BM_LiveView'
#include "app/core/live/speaker_text_display.h"
#include "app/core/live/turn_row.h"
#include "app/core/windows/main/live_view/live_frame.h"
#include "app/core/windows/main/live_view/live_view_controller.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace halvet;

constexpr int kRowsInSight = 15;

void BM_LiveViewFrame(benchmark::State& state) {
    const auto turns = static_cast<std::uint32_t>(state.range(0));
    LiveSets sets;
    LiveSet& source = live_set(sets, SegmentationMode::Source);
    for (std::uint32_t seq = 1; seq <= turns; ++seq) {
        source.turns.push_back(Turn{.seq = seq,
                                    .speaker = seq % 3 == 0 ? "B" : "A",
                                    .start_sec = seq * 4,
                                    .source_text = seq % 5 == 0
                                                       ? "\u3002\u6211\u4eec\u7ee7\u7eed\u8ba8\u8bba\u9884\u7b97"
                                                       : "and then the numbers came in a little late",
                                    .target_text = "\u7136\u540e\u6570\u5b57\u6765\u5f97\u6709\u70b9\u665a",
                                    .shown_speakers = {seq % 3 == 0 ? "B" : "A"},
                                    .display_state = 1});
        source.segment_keys.push_back("k" + std::to_string(seq));
    }
    PendingTurns pending;
    pending.slot(ChannelKind::System, SegmentationMode::Source) =
        Turn{.seq = turns + 1, .start_sec = turns * 4, .source_text = "still talking", .provisional = true};
    pending.slot(ChannelKind::Mic, SegmentationMode::Source) =
        Turn{.seq = turns + 2, .start_sec = turns * 4, .source_text = ", me too", .provisional = true};
    MainConfig config;
    const speakers::PresentationTable presentations;
    ListState list(windows::main::kLiveRowEstimate);
    for (auto _ : state) {
        std::vector<Turn> rows = windows::main::live_rows(sets, pending);
        const auto toolbar = windows::main::live_toolbar(config, rows.size(), 1234.5);
        list.splice_to(static_cast<int>(rows.size()));
        for (int row = static_cast<int>(rows.size()) - kRowsInSight; row < static_cast<int>(rows.size()); ++row) {
            const Turn& turn = rows[static_cast<std::size_t>(row)];
            const SpeakerTextDisplay display = live::speaker_text_display(turn, nullptr, presentations, {});
            benchmark::DoNotOptimize(live::turn_row({.turn = turn,
                                                     .index = static_cast<std::size_t>(row),
                                                     .presentations = &presentations,
                                                     .config = &config,
                                                     .display = &display}));
        }
        benchmark::DoNotOptimize(toolbar);
        benchmark::DoNotOptimize(rows.data());
        // The next frame grows by one committed turn and drops it again, as turns commit.
        list.splice_to(static_cast<int>(rows.size()) - 1);
    }
    state.counters["turns"] = turns;
}
BENCHMARK(BM_LiveViewFrame)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_LiveViewLongCjkTurnRuns(benchmark::State& state) {
    std::string text;
    for (int i = 0; i < 2000; ++i) {
        text += "\u6211\u4eec\u4eca\u5929\u8ba8\u8bba\u9884\u7b97\u95ee\u9898\u3002";  // 10 characters
    }
    SpeakerTextDisplay display;
    for (std::size_t start = 0; start < 20000; start += 40) {
        display.speaker_ranges.push_back({.range = {start, start + 25}, .colour = RgbaF::from_packed(0xff6b5eff)});
        display.undivided_ranges.push_back({start + 25, start + 40});
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(live::attributed_runs(text, display));
    }
    state.counters["chars"] = 20000;
}
BENCHMARK(BM_LiveViewLongCjkTurnRuns)->Unit(benchmark::kMicrosecond);

}  // namespace
