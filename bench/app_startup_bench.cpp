// Time from starting the executable to its main window being shown, on the offscreen platform, in a private home
// (a first launch: the data folder, preferences and the analytics id are made on the way).
#include "testing/test_paths.h"
#include "tests/app_process.h"

#include <benchmark/benchmark.h>

namespace {

using halvet::testing_app::AppProcess;
using halvet::testing_app::PrivateHome;

void BM_AppStartToMainWindowShown(benchmark::State& state) {
    const auto program = halvet::testing::app_path();
    if (!program) {
        state.SkipWithError("headless build has no executable");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        PrivateHome home;
        state.ResumeTiming();
        AppProcess app(program->string(), home);
        if (!app.wait_ready()) {
            state.SkipWithError("the main window was not shown");
            break;
        }
        state.PauseTiming();
        ::kill(app.pid(), SIGTERM);
        app.wait_exit();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_AppStartToMainWindowShown)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
