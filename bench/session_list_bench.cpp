// The session list over 500, 2,000 and 5,000 meetings with a three-term query and a live meeting of 1,000 turns:
// a new query's UI time (the stored texts' read runs off the UI thread and is measured apart), a tick that re-tests
// only the live row, and selecting a three-hour meeting. Goals: a new query over 2,000 meetings under 50 ms of UI
// time, a tick under 1 ms, a selection under 100 ms.
#include "app/core/store/search.h"
#include "app/core/store/sessions.h"
#include "app/core/store/speaker_state.h"
#include "app/core/store/speakers.h"
#include "app/core/store/turns.h"
#include "app/core/testing/fake_session_list.h"
#include "app/core/windows/main/list/session_list_controller.h"
#include "bench/bench_database.h"
#include "bench/live_speaker_revisions.h"

#include <benchmark/benchmark.h>

#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace halvet {
namespace {

constexpr const char* kQuery = "#work @ana budget";

// `count` meetings in memory, a third tagged "Work", every fifth with Ana among its speakers, and a live row on top.
struct ListGround {
    explicit ListGround(std::size_t count) : live_turns(bench::meeting_turns(1000)) {
        auto services = SessionListServices::standard();
        services.run_background = [](std::move_only_function<void()>) {};  // the texts' read is measured apart
        window.recording = true;
        std::vector<PersistedSession> records;
        for (std::size_t i = 0; i < count; ++i) {
            PersistedSession record;
            record.id = std::to_string(i + 1);
            record.title = "Weekly sync " + std::to_string(i) + (i % 7 == 0 ? " budget" : "");
            record.date = "2026-0" + std::to_string(1 + i % 9) + "-1" + std::to_string(i % 10);
            if (i % 3 == 0) {
                record.tags = {"Work", "planning"};
            }
            records.push_back(record);
            window.names[record.id] = {
                {.name = i % 5 == 0 ? "Ana Lima" : "Speaker " + std::to_string(i % 4), .person_id = std::nullopt},
                {.name = "Ben", .person_id = std::nullopt}};
        }
        window.live = LiveRowData{
            .title = "Live budget review", .tags = {"work"}, .turns = &live_turns, .speaker_names = {"Ana", "Ben"}};
        services.load_sessions = [records = std::move(records)]() -> Result<std::vector<PersistedSession>> {
            return records;
        };
        services.load_tag_library = []() -> Result<TagLibrary> { return TagLibrary{}; };
        list = std::make_unique<SessionListController>(window, selection, std::move(services));
        list->reload_persisted();
        SessionListItem live_row;
        live_row.id = "live";
        live_row.live = true;
        list->put_live_row(live_row);
    }

    testing::FakeListWindow window;
    testing::FakeSelection selection;
    std::vector<Turn> live_turns;
    std::unique_ptr<SessionListController> list;
};

// A new query each time: every stored row is tested again.
void BM_SessionListNewQuery(benchmark::State& state) {
    ListGround ground(static_cast<std::size_t>(state.range(0)));
    std::size_t n = 0;
    for (auto _ : state) {
        ground.window.query = std::string(kQuery) + (n++ % 2 == 0 ? "" : " ");
        ground.list->matches_changed();
        benchmark::DoNotOptimize(ground.list->visible_buckets());
    }
}
BENCHMARK(BM_SessionListNewQuery)->Arg(500)->Arg(2000)->Arg(5000)->Unit(benchmark::kMillisecond);

// A tick of the live meeting: the stored rows' answers are kept, the live row's haystack is rebuilt.
void BM_SessionListTick(benchmark::State& state) {
    ListGround ground(static_cast<std::size_t>(state.range(0)));
    ground.window.query = kQuery;
    benchmark::DoNotOptimize(ground.list->visible_buckets());
    // The last turn's text changes as a partial does, without growing from one iteration to the next.
    const std::string last_text = ground.live_turns.back().target_text;
    std::size_t n = 0;
    for (auto _ : state) {
        ground.live_turns.back().target_text = last_text + (n++ % 2 == 0 ? " budget" : " plan");
        benchmark::DoNotOptimize(ground.list->visible_buckets());
    }
}
BENCHMARK(BM_SessionListTick)->Arg(500)->Arg(2000)->Arg(5000)->Unit(benchmark::kMicrosecond);

// The stored texts' read and match, off the UI thread: `count` meetings of 60 KB search text on one connection.
void BM_SessionListStoredTexts(benchmark::State& state) {
    bench::BenchDatabase database("session-list-texts");
    const auto count = static_cast<std::size_t>(state.range(0));
    std::unordered_map<std::string, std::string> titles;
    {
        // The rows first, each written by the store on its own connection; then the texts in one transaction.
        std::vector<std::int64_t> ids;
        for (std::size_t i = 0; i < count; ++i) {
            PersistedSession record;
            record.title = "Weekly sync " + std::to_string(i);
            auto id = db::insert_session(record, static_cast<std::int64_t>(i));
            if (!id) {
                state.SkipWithError(id.error().c_str());
                return;
            }
            ids.push_back(*id);
            titles.emplace(std::to_string(*id), "weekly sync " + std::to_string(i));
        }
        auto conn = db::open();
        if (!conn) {
            state.SkipWithError(conn.error().c_str());
            return;
        }
        std::string text;
        while (text.size() < 60 * 1024) {
            text += "we talked about the next quarter's plan and the travel costs of the team. ";
        }
        (void)conn->exec("BEGIN;");
        for (std::size_t i = 0; i < count; ++i) {
            const std::string body = text + (i % 7 == 0 ? " budget" : "");
            (void)db::execute(*conn, "UPDATE sessions SET search_text = ?1 WHERE id = ?2;", body, ids[i]);
        }
        (void)conn->exec("COMMIT;");
    }
    const std::vector<std::string> terms = {"budget", "plan", "team"};
    const ConnectionOpener open = [] { return db::open(); };
    for (auto _ : state) {
        benchmark::DoNotOptimize(list::match_stored_texts(open, terms, titles));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(count) * 60 * 1024);
}
BENCHMARK(BM_SessionListStoredTexts)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);

// Selecting a three-hour meeting: 3,000 turns in each set, its speakers, a whole timeline and its timing anchors.
void BM_SessionListSelectThreeHourMeeting(benchmark::State& state) {
    bench::BenchDatabase database("session-list-select");
    PersistedSession record;
    record.title = "Quarterly review";
    record.date = "2026-03-08";
    auto id = db::insert_session(record, 1);
    if (!id) {
        state.SkipWithError(id.error().c_str());
        return;
    }
    const std::string key = std::to_string(*id);
    SpeakerTimelineSnapshot timeline;
    timeline.revisions = bench::meeting_revisions();
    {
        auto conn = db::open();
        const std::array<db::TurnSet, 2> sets = {db::TurnSet{SegmentationMode::Translation, bench::meeting_turns(3000)},
                                                 db::TurnSet{SegmentationMode::Source, bench::meeting_turns(3000)}};
        if (!conn || !db::replace_turn_sets_on(*conn, key, sets, 1) ||
            !db::save_speaker_timeline_on(*conn, key, timeline)) {
            state.SkipWithError("seed failed");
            return;
        }
    }
    std::vector<PersistedSpeaker> speakers;
    for (char label : std::string("ABCD")) {
        speakers.push_back({.sid = std::string("s") + label, .key = std::string(1, label), .name = "", .turns = 750});
    }
    (void)db::save_speakers(key, speakers);

    testing::FakeListWindow window;
    testing::FakeSelection selection;
    SessionListController list(window, selection, SessionListServices::standard());
    list.reload_persisted();
    for (auto _ : state) {
        list.clear_selection();
        list.select_row(key);
    }
    if (selection.shown && selection.shown->data.timeline) {
        state.counters["turns"] = static_cast<double>(selection.shown->data.turns.size());
        state.counters["spans"] = static_cast<double>(selection.shown->data.timeline->current_spans().size());
    }
}
BENCHMARK(BM_SessionListSelectThreeHourMeeting)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace halvet
