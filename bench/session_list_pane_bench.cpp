// The session list pane's entries and keyed edits over 500, 2,000 and 5,000 meetings with tags, to-dos and search
// hits: a re-sync when nothing changed (a notification of another area) and one after a new query (the rows are
// grouped again). Goals for 2,000 meetings: under 5 ms unchanged, under 20 ms after a new query.
#include "app/core/i18n/i18n.h"
#include "app/core/windows/main/list/list_diff.h"
#include "app/core/windows/main/list/list_entries.h"
#include "app/core/windows/main/list/meeting_row.h"

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace {

using namespace halvet;

struct PaneGround {
    explicit PaneGround(std::size_t count) {
        state.tag_library = {{"Work", 9}, {"planning", 4}, {"Travel", 2}, {"预算", 1}};
        for (std::size_t i = 0; i < count; ++i) {
            PersistedSession record;
            record.id = std::to_string(i + 1);
            record.title = "Weekly sync " + std::to_string(i) + (i % 7 == 0 ? " budget" : "");
            record.date = "2026-0" + std::to_string(1 + i % 9) + "-1" + std::to_string(i % 10);
            record.tags =
                i % 3 == 0 ? std::vector<std::string>{"Work", "planning", "预算"} : std::vector<std::string>{};
            record.products.actions = {{.text = "Send the notes"}, {.text = "Book a room", .done = true}};
            state.stored_sessions.push_back(record);
            state.session_rows.push_back(list::meeting_row(record, i18n::current_locale_code()));
            if (i % 7 == 0) {
                hits[record.id] = SessionHits{.turn_hits = {{.speaker_label = "Ana", .snippet = {.hit = "budget"}}},
                                              .turn_hit_count = 3};
            }
        }
        state.selected_id = "1";
    }

    ListBuckets group(std::string_view query) const {
        const ListInputs in{.rows = &state.session_rows, .records = &state.stored_sessions};
        return list::visible_buckets(in, search::parse_query(query), [](std::string_view) { return ""; });
    }

    std::vector<ListEntry> entries(const ListBuckets& buckets, std::string_view query) const {
        const ListEntryInputs in{.list = &state,
                                 .buckets = &buckets,
                                 .search_text = query,
                                 .hits = &hits,
                                 .hits_query = query,
                                 .extracting = [](const std::string&) { return false; }};
        return list::list_entries(in, {});
    }

    SessionListState state;
    std::map<std::string, SessionHits> hits;
};

void BM_ListPaneResyncUnchanged(benchmark::State& state) {
    PaneGround ground(static_cast<std::size_t>(state.range(0)));
    const ListBuckets buckets = ground.group("budget");
    std::vector<ListEntry> shown = ground.entries(buckets, "budget");
    for (auto _ : state) {
        std::vector<ListEntry> next = ground.entries(buckets, "budget");
        benchmark::DoNotOptimize(list::diff_entries(shown, next));
        shown = std::move(next);
    }
}
BENCHMARK(BM_ListPaneResyncUnchanged)->Arg(500)->Arg(2000)->Arg(5000)->Unit(benchmark::kMillisecond);

// Two queries in turn: the rows are grouped again, and about half of them leave or come back.
void BM_ListPaneNewQuery(benchmark::State& state) {
    PaneGround ground(static_cast<std::size_t>(state.range(0)));
    std::vector<ListEntry> shown = ground.entries(ground.group(""), "");
    std::size_t n = 0;
    for (auto _ : state) {
        const std::string_view query = n++ % 2 == 0 ? "#work" : "";
        std::vector<ListEntry> next = ground.entries(ground.group(query), query);
        benchmark::DoNotOptimize(list::diff_entries(shown, next));
        shown = std::move(next);
    }
}
BENCHMARK(BM_ListPaneNewQuery)->Arg(500)->Arg(2000)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace
