// The meeting database: opening an existing file, listing 2,000 meetings (goal: open + list well under 100 ms)
// and saving the turns of a three-hour meeting in one transaction.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "app/core/store/db.h"
#include "app/core/store/persisted_session.h"
#include "app/core/store/sessions.h"
#include "app/core/store/sqlite.h"
#include "app/core/store/tags.h"
#include "app/core/store/turns.h"

namespace halvet {
namespace {

// A database in its own temporary folder, removed when the benchmark ends.
class BenchDatabase {
public:
    explicit BenchDatabase(const std::string& name)
        : m_dir(std::filesystem::temp_directory_path() / ("halvet-bench-" + name + "-" + std::to_string(::getpid()))) {
        std::filesystem::remove_all(m_dir);
        // The store's data folder becomes <dir>/app.halvet.Halvet.
        db::configure({.env = app_paths::Environment{
                           .variable = [data = m_dir.string()](std::string_view name) -> std::optional<std::string> {
                               return name == "XDG_DATA_HOME" ? std::optional<std::string>(data) : std::nullopt;
                           },
                           .user_db_home = [] { return std::optional<std::string>(); },
                       }});
    }
    ~BenchDatabase() {
        db::configure({});
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    BenchDatabase(const BenchDatabase&) = delete;
    BenchDatabase& operator=(const BenchDatabase&) = delete;

private:
    std::filesystem::path m_dir;
};

PersistedSession meeting(int n) {
    PersistedSession r;
    r.id = std::to_string(n);
    r.title = "Weekly sync " + std::to_string(n);
    r.date = "2024-05-01";
    r.start = "09:30";
    r.langs_peer = "中文";
    r.langs_self = "English";
    r.tags = {"Sales", "Customer " + std::to_string(n % 40)};
    r.speaker_count = 3;
    r.duration_min = 45;
    r.products.tldr = std::vector<std::string>{"We agreed on the rollout plan and the next review date."};
    r.products.chapters = std::vector<ProductChapter>{{"Intro", 0}, {"Plan", 600}, {"Wrap-up", 2400}};
    r.created_at = 1'700'000'000 + n;
    return r;
}

void BM_OpenExisting(benchmark::State& state) {
    BenchDatabase database("open");
    std::ignore = db::open();  // creates the file; only opens of an existing one are measured
    for (auto _ : state) {
        auto conn = db::open();
        benchmark::DoNotOptimize(conn);
    }
}
BENCHMARK(BM_OpenExisting)->Unit(benchmark::kMillisecond);

void BM_OpenAndListMeetings(benchmark::State& state) {
    BenchDatabase database("list");
    {
        auto conn = db::open();
        auto txn = db::Transaction::begin(*conn, db::TransactionMode::Immediate);
        for (int n = 1; n <= state.range(0); ++n) {
            PersistedSession r = meeting(n);
            (void)db::execute(*conn,
                              "INSERT INTO sessions (id, title, date, data, search_text, created_at, updated_at) "
                              "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6);",
                              n, r.title, r.date, json::write_compact(r), "weekly sync", r.created_at);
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
    for (auto _ : state) {
        auto list = db::load_sessions();
        if (!list || list->size() != static_cast<std::size_t>(state.range(0))) {
            state.SkipWithError("list load failed");
            break;
        }
        benchmark::DoNotOptimize(list);
    }
}
BENCHMARK(BM_OpenAndListMeetings)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_SaveThreeHourMeetingTurns(benchmark::State& state) {
    BenchDatabase database("turns");
    // About one turn every 7 seconds for three hours, in both sets.
    std::vector<Turn> translation;
    std::vector<Turn> source;
    for (std::uint32_t i = 0; i < 1540; ++i) {
        Turn t;
        t.seq = i;
        t.speaker = std::string(1, static_cast<char>('A' + i % 4));
        t.start_sec = i * 7;
        t.dur_sec = 6;
        t.source_text = "这是第" + std::to_string(i) + "句话，我们讨论一下下一个季度的计划和预算安排。";
        t.target_text = "This is sentence " + std::to_string(i) + ", about next quarter's plan and budget.";
        translation.push_back(t);
        source.push_back(t);
    }
    auto conn = db::open();
    (void)db::execute(*conn,
                      "INSERT INTO sessions (id, title, date, data, created_at, updated_at) VALUES (1, 't', 'd', '{}', "
                      "1, 1);");
    for (auto _ : state) {
        auto txn = db::Transaction::begin(*conn, db::TransactionMode::Immediate);
        auto done = db::replace_turn_sets_on(
            *conn, "1", {db::TurnSet{SegmentationMode::Translation, translation}, {SegmentationMode::Source, source}},
            1);
        if (!done || !txn->commit()) {
            state.SkipWithError("save failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(translation.size() + source.size()));
}
BENCHMARK(BM_SaveThreeHourMeetingTurns)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace halvet
