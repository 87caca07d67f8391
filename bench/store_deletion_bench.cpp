// Deleting a three-hour meeting's rows (goal: under 50 ms) and finding a meeting's Documents audio folder among
// 5,000 entries (goal: under 10 ms).
#include "app/core/store/audio_dirs.h"
#include "app/core/store/db.h"
#include "app/core/store/deletion.h"
#include "app/core/store/sqlite.h"
#include "app/core/store/turns.h"
#include "app/core/view_model/session.h"
#include "bench/bench_database.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace halvet {
namespace {

void BM_DeleteThreeHourMeeting(benchmark::State& state) {
    bench::BenchDatabase database("delete");
    std::vector<Turn> turns = bench::three_hour_turns();
    auto conn = db::open();
    for (auto _ : state) {
        // The delete consumes its meeting, so each pass has to store it again. The clock is
        // stopped meanwhile, and only the delete is measured.
        state.PauseTiming();
        (void)db::execute(*conn,
                          "INSERT INTO sessions (id, title, date, data, created_at, updated_at) VALUES (1, 't', 'd', "
                          "'{}', 1, 1);");
        {
            // The inner block ends the transaction object before the timed delete, which is not
            // given this connection. A write transaction still open here would hold SQLite's write
            // lock against other connections.
            auto txn = db::Transaction::begin(*conn, db::TransactionMode::Immediate);
            auto saved = db::replace_turn_sets_on(
                *conn, "1", {db::TurnSet{SegmentationMode::Translation, turns}, {SegmentationMode::Source, turns}}, 1);
            if (!saved || !txn->commit()) {
                state.SkipWithError("insert failed");
                break;
            }
        }
        state.ResumeTiming();
        // The next pass inserts meeting 1 again, so a failed delete stops the run before leftover
        // rows can distort it.
        if (!db::delete_session_with_audio_scope("1", false)) {
            state.SkipWithError("delete failed");
            break;
        }
    }
}
BENCHMARK(BM_DeleteThreeHourMeeting)->Unit(benchmark::kMillisecond);

void BM_DocumentsLookupAmong5000(benchmark::State& state) {
    // The process id in the name keeps two runs at the same time out of each other's folder.
    auto root = std::filesystem::temp_directory_path() / ("halvet-bench-documents-" + std::to_string(::getpid()));
    // Clears what an earlier process with the same id may have left, so the root holds exactly
    // 5,000 entries.
    std::filesystem::remove_all(root);
    for (int i = 1; i <= 5000; ++i) {
        std::filesystem::create_directories(root /
                                            ("2026-12-12 Weekly sync " + std::to_string(i) + " #" + std::to_string(i)));
    }
    // A meeting without a folder: the whole root is listed.
    for (auto _ : state) {
        benchmark::DoNotOptimize(db::find_documents_audio_dir(root, "999999"));
    }
    std::filesystem::remove_all(root);
}
BENCHMARK(BM_DocumentsLookupAmong5000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace halvet
