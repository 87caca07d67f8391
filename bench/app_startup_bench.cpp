// Time from starting the executable to its main window being shown, on the offscreen platform, in a private home:
// a first launch (the data folder, preferences and the analytics id are made on the way), and a launch over a store
// of 2,000 meetings. Goal: under 100 ms. On a machine where other runs start copies of the application as the same
// user, run it in a process namespace of its own (unshare -p -f --mount-proc) so that the launches see none.
#include "app/core/store/db.h"
#include "app/core/store/sessions.h"
#include "testing/test_paths.h"
#include "tests/app_process.h"

#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <string_view>

namespace {

using halvet::testing_app::AppProcess;
using halvet::testing_app::PrivateHome;

// The executable, or none with the benchmark skipped: a headless build has none, and while another copy of this user
// runs, a launch hands itself over to that copy and would time the hand-over instead of a start-up.
std::optional<std::string> program_to_launch(benchmark::State& state) {
    const auto program = halvet::testing::app_path();
    if (!program) {
        state.SkipWithError("headless build has no executable");
        return std::nullopt;
    }
    if (halvet::testing_app::foreign_copy_running()) {
        state.SkipWithError("another copy of the application runs for this user");
        return std::nullopt;
    }
    return program->string();
}

// Starts the executable in `home` and waits for its main window; while `timed`, the time it then takes to end is not
// counted. False, with the benchmark skipped, when the window never showed.
bool launch_until_shown(const std::string& program, const PrivateHome& home, benchmark::State& state,
                        bool timed = true) {
    AppProcess app(program, home);
    if (!app.wait_ready()) {
        state.SkipWithError("the main window was not shown");
        return false;
    }
    if (timed) {
        state.PauseTiming();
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

// The store of the home's data folder holds `count` meetings, as the application writes them.
bool store_meetings(const PrivateHome& home, int count) {
    namespace db = halvet::db;
    db::configure(
        {.env = halvet::app_paths::Environment{
             .variable = [data = (home.path() / "data").string()](std::string_view name) -> std::optional<std::string> {
                 return name == "XDG_DATA_HOME" ? std::optional<std::string>(data) : std::nullopt;
             },
             .user_db_home = [] { return std::optional<std::string>(); },
         }});
    bool stored = true;
    for (int i = 0; i < count && stored; ++i) {
        halvet::PersistedSession record;
        record.title = "Weekly sync " + std::to_string(i);
        record.date = "2026-0" + std::to_string(1 + i % 9) + "-1" + std::to_string(i % 10);
        record.start = "10:3" + std::to_string(i % 10);
        stored = db::insert_session(record, 1'700'000'000 + static_cast<std::int64_t>(i) * 3600).has_value();
    }
    db::configure({});
    return stored;
}

void BM_AppStartToMainWindowShownWithMeetings(benchmark::State& state) {
    const auto program = program_to_launch(state);
    if (!program) {
        return;
    }
    PrivateHome home;
    if (!store_meetings(home, static_cast<int>(state.range(0)))) {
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
