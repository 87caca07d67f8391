// Time from starting the executable to its main window being shown, on the offscreen platform, in a private home:
// a first launch (the data folder, preferences and the analytics id are made on the way), and a launch over a store
// of 2,000 meetings. Goal: under 100 ms. The "cpu_ms" counter is the CPU the process used up to its window, which other
// load on the machine changes less than the wall time. Each launch runs in process and mount namespaces of its own, so
// copies of the application that other runs start as the same user are never seen (the single-instance check would
// otherwise hand the launch over to one of them); making them needs root or CAP_SYS_ADMIN.
#include "bench/stored_meetings.h"
#include "testing/test_paths.h"
#include "tests/app_process.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

#include <signal.h>
#include <unistd.h>

namespace {

using halvet::testing_app::AppProcess;
using halvet::testing_app::PrivateHome;
using halvet::testing_app::Processes;

// The executable, or none with the benchmark skipped: a headless build has none.
std::optional<std::string> program_to_launch(benchmark::State& state) {
    const auto program = halvet::testing::app_path();
    if (!program) {
        state.SkipWithError("headless build has no executable");
        return std::nullopt;
    }
    return program->string();
}

// The CPU milliseconds the process has used so far, its threads together (utime and stime of /proc/<pid>/stat).
double cpu_ms(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The name in parentheses may hold spaces; the fields after it are plain.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0;
    unsigned long long stime = 0;
    for (int n = 3; n <= 15 && fields >> field; ++n) {
        if (n == 14) {
            utime = std::stoull(field);
        } else if (n == 15) {
            stime = std::stoull(field);
        }
    }
    return static_cast<double>(utime + stime) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Starts the executable in `home` and waits for its main window; while `timed`, the time it then takes to end is not
// counted, and the CPU it used up to the window goes to the "cpu_ms" counter (a mean over the iterations). False, with
// the benchmark skipped, when the window never showed.
bool launch_until_shown(const std::string& program, const PrivateHome& home, benchmark::State& state,
                        bool timed = true) {
    AppProcess app(program, home, {}, Processes::Own);
    if (app.pid() == 0) {
        state.SkipWithError("no process namespace of its own (needs root or CAP_SYS_ADMIN)");
        return false;
    }
    if (!app.wait_ready()) {
        state.SkipWithError("the main window was not shown");
        return false;
    }
    if (timed) {
        state.PauseTiming();
        benchmark::Counter& used = state.counters["cpu_ms"];
        used.flags = benchmark::Counter::kAvgIterations;
        used.value += cpu_ms(app.pid());
    }
    ::kill(app.pid(), SIGTERM);
    app.wait_exit();
    if (timed) {
        state.ResumeTiming();
    }
    return true;
}

void BM_AppStartToMainWindowShown(benchmark::State& state) {
    const auto program = program_to_launch(state);
    if (!program) {
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        PrivateHome home;
        state.ResumeTiming();
        if (!launch_until_shown(*program, home, state)) {
            break;
        }
    }
}
BENCHMARK(BM_AppStartToMainWindowShown)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_AppStartToMainWindowShownWithMeetings(benchmark::State& state) {
    const auto program = program_to_launch(state);
    if (!program) {
        return;
    }
    PrivateHome home;
    if (!halvet::bench::store_meetings(home, static_cast<int>(state.range(0)))) {
        state.SkipWithError("the meetings were not stored");
        return;
    }
    // A first launch makes the preferences and the analytics id; the measured ones find them.
    if (!launch_until_shown(*program, home, state, false)) {
        return;
    }
    for (auto _ : state) {
        if (!launch_until_shown(*program, home, state)) {
            break;
        }
    }
}
BENCHMARK(BM_AppStartToMainWindowShownWithMeetings)
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

}  // namespace
