// Building the main window's entity on a database of 2,000 stored meetings whose newest holds 3,000 turns per set
// (the goal: at most 150 ms), with the platform window and the channels doubled.
#include "app/core/store/sessions.h"
#include "app/core/store/turns.h"
#include "app/core/testing/fake_window_port.h"
#include "app/core/windows/main_window.h"
#include "app/core/windows/main_window_platform.h"
#include "bench/bench_database.h"
#include "bench/core_application.h"
#include "bench/main_window_ground.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QObject>
#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <string>

namespace halvet::bench {
namespace {

constexpr int kConstructedMeetings = 2000;
constexpr std::uint32_t kNewestTurns = 3000;

bool fill_meetings() {
    for (int i = 0; i < kConstructedMeetings; ++i) {
        PersistedSession record;
        record.title = "Weekly sync " + std::to_string(i);
        record.date = "2026-03-05";
        record.start = "09:07";
        record.tags = {"team", "plan"};
        auto id = db::insert_session(record, 1'700'000'000 + i);
        if (!id) {
            return false;
        }
        if (i == kConstructedMeetings - 1) {
            auto conn = db::open();
            const std::array<db::TurnSet, 2> sets{
                db::TurnSet{SegmentationMode::Translation, meeting_turns(kNewestTurns)},
                db::TurnSet{SegmentationMode::Source, meeting_turns(kNewestTurns)}};
            if (!conn || !db::replace_turn_sets_on(*conn, std::to_string(*id), sets, 1'700'000'000)) {
                return false;
            }
        }
    }
    // Records written straight into the table lack their tag links and search texts; the first read repairs them
    // once. The app's own writes leave nothing to repair, so the window is measured on a repaired store.
    return db::load_sessions().has_value();
}

void BM_MainWindowConstruction(benchmark::State& state) {
    auto app = core_application_unless_running();
    BenchDatabase database("main-window");
    if (!fill_meetings()) {
        state.SkipWithError("could not store the meetings");
        return;
    }
    MainWindowGround ground;
    auto port = std::make_shared<testing::FakeWindowPort>();
    entity::ManualUiClock ui_clock;
    for (auto _ : state) {
        QObject host;
        auto* main = new MainWindow(&host, {.window = port, .ui_clock = &ui_clock});
        benchmark::DoNotOptimize(main);
        state.PauseTiming();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_MainWindowConstruction)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
}  // namespace halvet::bench
