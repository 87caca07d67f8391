// The main window's caption window check while a meeting records (20 times a second): the window open on a
// screen, its origin and screen read for the screen tracking, nothing to open or close. The verdict's samples and
// the X11 stacking read are measured on their own. Goal: under 0.2 ms a call.
#include "app/core/live/live_session_controller.h"
#include "app/core/testing/fake_window_port.h"
#include "app/core/testing/scripted_caption_windows.h"
#include "app/core/testing/state_setup.h"
#include "app/core/windows/hud/caption_window_controller.h"
#include "app/core/windows/hud/hud_controller.h"
#include "app/core/windows/main/list/session_list_controller.h"
#include "app/core/windows/main_window.h"
#include "app/core/windows/main_window_platform.h"
#include "bench/bench_database.h"
#include "bench/core_application.h"
#include "bench/main_window_ground.h"

#include <QtCore/QCoreApplication>
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>

namespace halvet::bench {
namespace {

void BM_SyncHudWithTheCaptionWindowOpen(benchmark::State& state) {
    // The window opens in a deferred effect, which only an application's event loop runs.
    auto app = core_application_unless_running();
    BenchDatabase database("caption-window-sync");
    MainWindowGround ground;
    entity::ManualUiClock clock;
    QObject host;
    auto* main = new MainWindow(&host, {.window = std::make_shared<testing::FakeWindowPort>(), .ui_clock = &clock});
    auto windows = std::make_shared<testing::ScriptedCaptionWindows>();
    const windows::hud::HudScreen screen{.frame = {0, 0, 1920, 1080}, .visible = {0, 25, 1920, 1055}};
    windows->screen_list = {.all = {screen}, .main_window = screen, .main = screen};
    main->caption().set_windows(windows);
    halvet::testing::set_up(main->live()).listening = true;
    // Another meeting is on view: the caption window is wanted.
    main->list().mark_selected("saved-1");
    main->caption().sync();
    QCoreApplication::processEvents();
    clock.advance(0);
    const std::optional<windows::hud::CaptionWindowId> id = main->caption().state().hud_window;
    if (!id || !windows->windows.at(*id).shown) {
        state.SkipWithError("the caption window did not open");
        return;
    }
    for (auto _ : state) {
        main->caption().sync();
    }
    // Closed and gone while the application lives: an effect it leaves queued would otherwise wait for an event
    // loop that never comes, and the next run's window would never open.
    halvet::testing::set_up(main->live()).listening = false;
    main->caption().sync();
    delete main;
    QCoreApplication::processEvents();
}
BENCHMARK(BM_SyncHudWithTheCaptionWindowOpen)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace halvet::bench
