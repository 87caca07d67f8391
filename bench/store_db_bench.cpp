// The meeting database: opening an existing file, listing meetings with realistic records and search texts
// (goals: 2,000 under 50 ms, 20,000 under 300 ms; whole records for comparison) and saving the turns of a three-hour
// meeting in one transaction.
#include "app/core/store/db.h"
#include "app/core/store/persisted_session.h"
#include "app/core/store/sessions.h"
#include "app/core/store/sqlite.h"
#include "app/core/store/tags.h"
#include "app/core/store/turns.h"
#include "bench/bench_database.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <unistd.h>

namespace halvet {
namespace {

// A meeting as the extraction leaves it: products, summary beats and tags, about 4 KB of JSON.
PersistedSession meeting(int n) {
    // The same number serves as the text id in the record and as the integer id of the row that
    // add_meetings inserts.
    const std::string k = std::to_string(n);
    PersistedSession r;
    r.id = k;
    r.title = "Weekly sync " + k;
    r.suggested_title = "Rollout plan and budget review " + k;
    r.date = "2024-05-01";
    r.start = "09:30";
    r.end = "10:15";
    r.langs_peer = "中文";
    r.langs_self = "English";
    r.lang_peer_code = "zh";
    r.lang_self_code = "en";
    // "Sales" is on every meeting, while the second tag is one of 40. With 2,000 meetings each
    // customer tag therefore gets 50 of them, so the links hold both a very common tag and rarer
    // ones.
    r.tags = {"Sales", "Customer " + std::to_string(n % 40)};
    r.speaker_count = 3;
    r.words_peer = 4210;
    r.words_self = 3890;
    r.duration_min = 45;
    r.elapsed_sec = 2700;
    r.cost_usd = 0.42f;
    SessionProducts& p = r.products;
    p.title = r.suggested_title;
    p.tldr = std::vector<std::string>{"We agreed on the rollout plan and the next review date.",
                                      "Budget for the second quarter stays as proposed, with one open question.",
                                      "The pilot customer wants weekly reports from June on."};
    p.tags = std::vector<std::string>{"rollout", "budget", "pilot"};
    p.tag_matches = std::vector<TagMatch>{{"Sales", true, 0.9f}, {"Pilot", false, 0.6f}};
    p.next_steps = std::vector<std::string>{"Send the revised plan to the customer", "Book the review for next week"};
    p.chapters = std::vector<ProductChapter>{{"Intro", 0},    {"Plan", 600},   {"Budget", 1200},
                                             {"Pilot", 1800}, {"Risks", 2200}, {"Wrap-up", 2500}};
    p.actions = std::vector<ProductAction>{{"Revise the plan with the new dates", "Li Wei", "2024-05-03", false},
                                           {"Check the budget figures for Q2", "Anna", "2024-05-06", false},
                                           {"Prepare the weekly report template", "Tom", "2024-05-08", true},
                                           {"Ask legal about the data clause", "Anna", "", false},
                                           {"Share the slides", "Li Wei", "2024-05-02", true}};
    p.decisions = std::vector<ProductDecision>{{"Rollout starts on June 1", "Li Wei"},
                                               {"The pilot stays with one site", "Anna"},
                                               {"Weekly reports from June", ""}};
    // Quotes start at 0, 300 and so on up to 2,100 s, inside the 2,700 s of the meeting. The last
    // field is true for quotes 0, 3 and 6.
    for (std::uint32_t i = 0; i < 8; ++i) {
        p.quotes.push_back({"Speaker " + std::to_string(i % 3), 300 * i,
                            "我们下个月开始第一阶段的推广，先从一个站点开始。",
                            "We start the first phase next month, beginning with one site.", i % 3 == 0});
    }
    p.entities = ProductEntities{{"Li Wei", "Anna", "Tom"}, {"Acme", "Northwind"}, {"Shanghai"}, {"Q2", "June 1"}};
    for (std::uint32_t i = 0; i < 8; ++i) {
        r.summary_beats.push_back(
            {300 * i, 300 * i + 300,
             "The team discussed point " + std::to_string(i) + " of the plan and agreed on the next step."});
    }
    // One second apart per meeting, so creation times are distinct and rise with the id.
    r.created_at = 1'700'000'000 + n;
    return r;
}

// About 28 KB of lowercase words, as build_search_text gives for a 45-minute meeting.
std::string long_search_text(int n) {
    std::string text;
    // The loop may add one more line when the text is just under the limit. A line is at most 49
    // bytes (46 of fixed words, two digits and the newline), so the 64 spare bytes keep the string
    // from reallocating.
    text.reserve(28 * 1024 + 64);
    // The size ends the loop, not the counter. Starting the site number at n shifts the text from
    // one meeting to the next: meeting 1 begins with site 1, meeting 2 with site 2, and the
    // numbers repeat after 97 lines.
    for (int i = 0; text.size() < 28 * 1024; ++i) {
        text += "we start the first phase next month with site " + std::to_string((n + i) % 97) + "\n";
    }
    return text;
}

void BM_OpenExisting(benchmark::State& state) {
    bench::BenchDatabase database("open");
    std::ignore = db::open();  // creates the file; only opens of an existing one are measured
    for (auto _ : state) {
        // The connection goes out of scope at the end of each pass, inside the timed region, so
        // the figure covers releasing it as well as opening it.
        auto conn = db::open();
        benchmark::DoNotOptimize(conn);
    }
}
BENCHMARK(BM_OpenExisting)->Unit(benchmark::kMillisecond);

// `count` meetings with their records, search texts and two tag links each.
void add_meetings(int count) {
    auto conn = db::open();
    // One transaction around all the rows. Without it SQLite would commit after each insert, and
    // seeding 20,000 meetings would be dominated by commits.
    auto txn = db::Transaction::begin(*conn, db::TransactionMode::Immediate);
    for (int n = 1; n <= count; ++n) {
        // Title and date go both into their own columns and into the JSON record. The creation
        // time is bound once, as ?6, and fills created_at and updated_at alike.
        PersistedSession r = meeting(n);
        (void)db::execute(*conn,
                          "INSERT INTO sessions (id, title, date, data, search_text, created_at, updated_at) "
                          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6);",
                          n, r.title, r.date, json::write_compact(r), long_search_text(n), r.created_at);
        // The loop asks for a tag id twice per meeting, but there are only 41 distinct names:
        // "Sales" and customers 0 to 39. At 2,000 meetings that is 4,000 requests.
        for (const auto& name : r.tags) {
            auto tag = db::intern_tag(*conn, name, 1);
            (void)db::execute(*conn,
                              "INSERT INTO session_tags (session_id, tag_id, source, confidence, created_at, "
                              "updated_at) VALUES (?1, ?2, 'manual', 1.0, 1, 1);",
                              n, *tag);
        }
    }
    (void)txn->commit();
}

// Shared body of the two list benchmarks. The loader must return something that tests false on
// failure and otherwise gives a container with size().
template <typename Load>
void list_meetings(benchmark::State& state, Load load) {
    bench::BenchDatabase database("list");
    // Seeding comes before the loop and is not timed. The library may call the whole function
    // several times while it settles on an iteration count, and each call seeds again.
    add_meetings(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto list = load();
        // The list must hold exactly the number of meetings asked for, so a short seed or a short
        // load ends the run with an error and is not reported as a fast one.
        if (!list || list->size() != static_cast<std::size_t>(state.range(0))) {
            // SkipWithError only marks the run as failed. The break is what leaves the loop;
            // without it the remaining iterations would still run.
            state.SkipWithError("list load failed");
            break;
        }
        benchmark::DoNotOptimize(list);
    }
}

// The meeting list: the list's fields of every meeting.
void BM_OpenAndListMeetings(benchmark::State& state) {
    list_meetings(state, [] { return db::load_session_list(); });
}
// The arguments are meeting counts. At about 28 KB each, the search texts alone come to some 57 MB
// for 2,000 meetings and 570 MB for 20,000.
BENCHMARK(BM_OpenAndListMeetings)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

// Every meeting as a whole record, for comparison.
void BM_OpenAndLoadWholeMeetings(benchmark::State& state) {
    // Seeding and checks are the same as for the list above, so a difference between the two
    // results comes from the loader.
    list_meetings(state, [] { return db::load_sessions(); });
}
BENCHMARK(BM_OpenAndLoadWholeMeetings)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_SaveThreeHourMeetingTurns(benchmark::State& state) {
    bench::BenchDatabase database("turns");
    std::vector<Turn> translation = bench::three_hour_turns();
    std::vector<Turn> source = translation;
    // Opened once, outside the loop, so the time below is the transaction without the cost of
    // opening.
    auto conn = db::open();
    (void)db::execute(*conn,
                      "INSERT INTO sessions (id, title, date, data, created_at, updated_at) VALUES (1, 't', 'd', '{}', "
                      "1, 1);");
    for (auto _ : state) {
        // Each pass saves to the same meeting and commits. The first finds no turns stored, and
        // from the second on the call replaces those of the pass before.
        auto txn = db::Transaction::begin(*conn, db::TransactionMode::Immediate);
        auto done = db::replace_turn_sets_on(
            *conn, "1", {db::TurnSet{SegmentationMode::Translation, translation}, {SegmentationMode::Source, source}},
            1);
        // The commit is tried only when the save succeeded.
        if (!done || !txn->commit()) {
            state.SkipWithError("save failed");
            break;
        }
    }
    // Both sets count as items, so the reported rate is turns written per second, not meetings.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(translation.size() + source.size()));
}
BENCHMARK(BM_SaveThreeHourMeetingTurns)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace halvet
