// The main window's UI tick. One fast tick with the live meeting shown (2,000 turns), its redraw's observers run but
// painting aside: the goal is under 1 ms. An idle window: the goal is two wakes a second (counter wakes_per_s, on a
// virtual clock).
#include "app/core/audio/consented_system_audio_fixture.h"
#include "app/core/live/live_session_controller.h"
#include "app/core/testing/fake_window_port.h"
#include "app/core/testing/state_setup.h"
#include "app/core/windows/main/list/session_list_controller.h"
#include "app/core/windows/main/tick.h"
#include "app/core/windows/main_window.h"
#include "app/core/windows/main_window_platform.h"
#include "bench/bench_database.h"
#include "bench/core_application.h"
#include "bench/main_window_ground.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QObject>
#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <stdlib.h>

namespace halvet::bench {
namespace {

constexpr std::uint32_t kLiveTurns = 2000;

// A virtual clock that counts the timers armed on it: each wake of a one-shot tick arms the next.
class CountingUiClock final : public entity::ManualUiClock {
public:
    entity::TimerId schedule(std::int64_t delay_ms, std::function<void()> fn) override {
        ++scheduled;
        return ManualUiClock::schedule(delay_ms, std::move(fn));
    }
    std::uint64_t scheduled = 0;
};

// The live meeting as the window holds it while recording, shown in the list's first row.
void show_live_meeting(MainWindow& main) {
    LiveSessionState& live = halvet::testing::set_up(main.live());
    live.listening = true;
    live.live_session = Session{.id = "live", .title = "Weekly sync"};
    live.live_sets[0].turns = meeting_turns(kLiveTurns);
    live.live_sets[1].turns = meeting_turns(kLiveTurns);
    SessionListItem row;
    row.id = "live";
    row.title = "Weekly sync";
    row.live = true;
    main.list().put_live_row(row);
    main.list().mark_selected("live");
}

void BM_MainWindowFastTick(benchmark::State& state) {
    auto app = core_application_unless_running();
    BenchDatabase database("main-window-tick");
    MainWindowGround ground;
    auto port = std::make_shared<testing::FakeWindowPort>();
    entity::ManualUiClock ui_clock;
    QObject host;
    auto* main = new MainWindow(&host, {.window = port, .ui_clock = &ui_clock});
    QCoreApplication::processEvents();
    show_live_meeting(*main);
    // The beat trigger runs its checks as in a real meeting (the fixture variable would end them at once).
    ::unsetenv(std::string(consented_system_audio_fixture::kRequestVariable).c_str());
    for (auto _ : state) {
        main->tick().fast_tick();
        QCoreApplication::processEvents();  // the redraw's observers
    }
    state.counters["ticks"] = static_cast<double>(main->tick().state().tick_count);
}
BENCHMARK(BM_MainWindowFastTick)->Unit(benchmark::kMicrosecond);

void BM_MainWindowIdleWakes(benchmark::State& state) {
    auto app = core_application_unless_running();
    BenchDatabase database("main-window-idle");
    MainWindowGround ground;
    auto port = std::make_shared<testing::FakeWindowPort>();
    CountingUiClock ui_clock;
    QObject host;
    new MainWindow(&host, {.window = port, .ui_clock = &ui_clock});
    QCoreApplication::processEvents();
    constexpr std::int64_t kSeconds = 60;
    double wakes_per_s = 0;
    for (auto _ : state) {
        const std::uint64_t before = ui_clock.scheduled;
        ui_clock.advance(kSeconds * 1000);
        wakes_per_s = static_cast<double>(ui_clock.scheduled - before) / kSeconds;
    }
    state.counters["wakes_per_s"] = wakes_per_s;
}
BENCHMARK(BM_MainWindowIdleWakes)->Unit(benchmark::kMicrosecond)->Iterations(5);

}  // namespace
}  // namespace halvet::bench
