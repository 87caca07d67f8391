// Searches over the stored meetings and the MCP transcript. The MCP tools run on the control server's thread, which
// serves nothing else meanwhile: a search over 1,000 and 20,000 stored meetings with 10 named speakers each, and the
// transcript of a three-hour meeting. The search box's hit job reads the turns, speakers and speaker data of the 50
// meetings it searches, in a store of 2,000.
#include "app/core/search/hits.h"
#include "app/core/search/search_controller.h"
#include "app/core/services/mcp_tools.h"
#include "app/core/store/db.h"
#include "app/core/store/persisted_session.h"
#include "app/core/store/sessions.h"
#include "app/core/store/speakers.h"
#include "app/core/store/sqlite.h"
#include "app/core/store/tags.h"
#include "app/core/store/turns.h"
#include "base/json/json.h"
#include "bench/bench_database.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <array>
#include <string>

namespace halvet {
namespace {

constexpr int kSpeakersPerMeeting = 10;

// Search texts of a few kilobytes each, as a meeting of half an hour gives.
std::string tool_search_text(int n) {
    std::string text = fmt::format("weekly sync {} ", n);
    for (int i = 0; i < 60; ++i) {
        text += fmt::format("we reviewed item {} of the plan and agreed on the next steps for team {}. ", i, n % 17);
    }
    return text;
}

void seed_meetings(int count) {
    auto conn = db::open();
    auto txn = db::Transaction::begin(*conn, db::TransactionMode::Immediate);
    for (int n = 1; n <= count; ++n) {
        PersistedSession r;
        r.title = fmt::format("Weekly sync {}", n);
        r.date = "2026-12-14";
        r.start = "09:00";
        r.end = "09:30";
        r.duration_min = 30;
        r.tags = {"Team", fmt::format("Project {}", n % 40)};
        (void)db::execute(*conn,
                          "INSERT INTO sessions (id, title, date, data, search_text, created_at, updated_at) "
                          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6);",
                          n, r.title, r.date, json::write_compact(r), tool_search_text(n), std::int64_t{1000} + n);
        (void)db::replace_session_tags_on(*conn, n, {{r.tags[0], "manual", 1.0f}, {r.tags[1], "manual", 1.0f}}, 1);
        for (int s = 0; s < kSpeakersPerMeeting; ++s) {
            const std::string label(1, static_cast<char>('A' + s));
            (void)db::execute(*conn,
                              "INSERT INTO speakers (session_id, cluster_sid, label, name, display_name_user_set, "
                              "role, color, turns, talk_pct, created_at, updated_at) "
                              "VALUES (?1, ?2, ?3, ?4, 0, 'peer', 0, 10, 0.1, 1, 1);",
                              n, fmt::format("sid-{}-{}", n, s), label, fmt::format("Person {}", (n * 7 + s) % 300));
        }
    }
    (void)txn->commit();
}

// First argument 0: an empty query (stops at the 20 newest); 1: a person nobody has (walks every meeting); 2: a text
// term found nowhere (reads every stored search text). Second: the stored meetings.
void BM_SearchMeetings(benchmark::State& state) {
    bench::BenchDatabase database("mcp-search");
    seed_meetings(static_cast<int>(state.range(1)));
    static constexpr std::array<const char*, 3> kQueries = {"", "@nobody", "zebra"};
    const json::Value arguments = {{"query", kQueries.at(static_cast<std::size_t>(state.range(0)))}};
    for (auto _ : state) {
        auto result = mcp_server::search_meetings(arguments);
        if (!result) {
            state.SkipWithError(result.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_SearchMeetings)
    ->ArgNames({"query", "meetings"})
    ->ArgsProduct({{0, 1, 2}, {1000, 20000}})
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

// The search box's hit job: 50 meetings of a 45-minute turn list each (a hit in every turn), in a store of 2,000.
void BM_SearchHitsJob(benchmark::State& state) {
    bench::BenchDatabase database("search-hits");
    seed_meetings(2000);
    std::vector<PersistedSession> searched;
    {
        auto conn = db::open();
        const auto turns = bench::meeting_turns(390);
        for (int n = 2000; n > 2000 - static_cast<int>(search::kMaxSearchedSessions); --n) {
            const std::string id = std::to_string(n);
            (void)db::replace_turn_sets_on(
                *conn, id,
                {db::TurnSet{SegmentationMode::Translation, turns}, db::TurnSet{SegmentationMode::Source, turns}}, 1);
            searched.push_back(PersistedSession{.id = id, .title = fmt::format("Weekly sync {}", n)});
        }
    }
    const speakers::SpeakerConsumerLabels labels{"multiple", "overlap",   "boundary", "unresolved",
                                                 "legacy",   " (legacy)", ", "};
    for (auto _ : state) {
        auto hits = search::find_session_hits(searched, labels, "budget", SegmentationMode::Translation);
        if (hits.size() != searched.size() || hits.front().second.turn_hit_count == 0) {
            state.SkipWithError("the job found no hits");
            break;
        }
        benchmark::DoNotOptimize(hits);
    }
}
BENCHMARK(BM_SearchHitsJob)->Unit(benchmark::kMillisecond);

void BM_ThreeHourTranscript(benchmark::State& state) {
    bench::BenchDatabase database("mcp-transcript");
    auto id = db::insert_session(PersistedSession{.title = "Three hours"}, 1);
    if (!id) {
        state.SkipWithError(id.error().c_str());
        return;
    }
    const std::string sid = std::to_string(*id);
    {
        auto conn = db::open();
        const auto turns = bench::three_hour_turns();
        (void)db::replace_turn_sets_on(
            *conn, sid,
            {db::TurnSet{SegmentationMode::Translation, turns}, db::TurnSet{SegmentationMode::Source, turns}}, 1);
    }
    std::vector<PersistedSpeaker> speakers;
    for (char key : {'A', 'B', 'C', 'D'}) {
        speakers.push_back(
            {.sid = fmt::format("sid-{}", key), .key = std::string(1, key), .name = "Speaker", .role = "peer"});
    }
    (void)db::save_speakers(sid, speakers);
    const json::Value arguments = {{"id", sid}, {"max_chars", 200000}};
    for (auto _ : state) {
        auto result = mcp_server::get_meeting_transcript(arguments);
        if (!result) {
            state.SkipWithError(result.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_ThreeHourTranscript)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace halvet
