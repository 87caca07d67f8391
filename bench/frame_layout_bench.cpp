// The main window's frame as numbers over 5,000 stored meetings: the rail's items with their counts and the layout
// of the panels and the centre (the goal: under 0.3 ms a frame).
#include "app/core/i18n/i18n.h"
#include "app/core/windows/main/frame/frame_layout.h"
#include "app/core/windows/main/frame/rail.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace halvet::bench {
namespace {

// Times two steps of a main window frame in one loop: turning stored meetings into rail items,
// then laying the frame out. The records and frame facts are built once before the loop, so the
// figure is the sum of the two calls and leaves out the setup. Fields vary by index so that flags,
// tags and actions differ between records: of 5,000, 295 are pinned, 1,000 are favourites and
// 3,333 carry tags.
std::vector<PersistedSession> stored_meetings(int count) {
    std::vector<PersistedSession> records;
    records.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        PersistedSession record;
        // Ids count down while titles count up: with 5,000 records the first has id "5000" and the
        // last "1".
        record.id = std::to_string(count - i);
        record.title = "Weekly sync " + std::to_string(i);
        record.pinned = i % 17 == 0;
        record.favorite = i % 5 == 0;
        if (i % 3 != 0) {
            record.tags = {"team", "plan"};
        }
        // Zero to three actions by index, the first and third done: record 7 gets done, open,
        // done.
        for (int a = 0; a < i % 4; ++a) {
            record.products.actions.push_back(
                ProductAction{.text = "Send the figures", .who = "", .due = "", .done = a % 2 == 0});
        }
        records.push_back(std::move(record));
    }
    return records;
}

void BM_FrameLayoutWithRailCounts5000(benchmark::State& state) {
    i18n::set_locale("en-US");
    const std::vector<PersistedSession> records = stored_meetings(5000);
    windows::main::FrameFacts facts{
        .panels = {.list_shown = true, .assistant_shown = true, .list_slide = 0.4f, .assistant_slide = 0.6f},
        .row_count = records.size(),
        .chat_panel_width = 420,
    };
    for (auto _ : state) {
        auto items = windows::main::rail_items(
            {.records = &records, .row_count = records.size(), .filter = RailFilter::All, .search_empty = true});
        auto layout = windows::main::frame_layout(facts, 1360);
        benchmark::DoNotOptimize(items);
        benchmark::DoNotOptimize(layout);
    }
}
BENCHMARK(BM_FrameLayoutWithRailCounts5000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace halvet::bench
