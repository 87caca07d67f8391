// The toolbar's re-sync on a live tick, on the offscreen platform: a recording meeting shown with its level moving,
// one banner listed, the row synced (layout, search box, status pill, microphone control, menus). The goal: under
// 1 ms.
#include "app/core/live/live_session_controller.h"
#include "app/core/testing/fake_window_port.h"
#include "app/core/testing/state_setup.h"
#include "app/core/windows/main/list/session_list_controller.h"
#include "app/core/windows/main_window.h"
#include "app/core/windows/main_window_platform.h"
#include "app/ui/main/toolbar/toolbar_detail.h"
#include "app/ui/main/view_peers.h"
#include "bench/bench_database.h"
#include "bench/main_window_ground.h"
#include "bench/widget_application.h"

#include <QtWidgets/QHBoxLayout>
#include <benchmark/benchmark.h>

#include <memory>

namespace halvet::bench {
namespace {

// Builds a window in a recording state once, then times nothing but the level change and the sync.
// Without a widget application no QWidget may be created, hence the return right after the skip.
void BM_ToolbarLiveTickSync(benchmark::State& state) {
    if (widget_application() == nullptr) {
        state.SkipWithError("a non-widget application runs");
        return;
    }
    BenchDatabase database("toolbar-sync");
    MainWindowGround ground;
    // Declared outside the inner block because the main window keeps a pointer to it: the frame
    // and its children are destroyed first. The benchmark never advances it.
    entity::ManualUiClock clock;
    {
        QWidget frame;
        auto* layout = new QHBoxLayout(&frame);
        auto* main =
            new MainWindow(&frame, {.window = std::make_shared<testing::FakeWindowPort>(), .ui_clock = &clock});
        LiveSessionState& live = halvet::testing::set_up(main->live());
        live.listening = true;
        live.running_since_ms = 0;
        halvet::testing::set_up(main->live()).llm_key_missing = true;
        SessionListItem row;
        row.id = "live";
        row.live = true;
        // The row is put in the list before it is selected by the same id, so the selection refers
        // to a row that exists.
        main->list().put_live_row(row);
        main->list().mark_selected("live");
        auto* toolbar = new ui::ToolbarDetail(ui::toolbar_detail_peers(*main), &frame, &frame);
        layout->addWidget(toolbar);
        frame.resize(1000, 34);
        frame.show();
        // Handles the events of the first show before timing starts; the loop itself dispatches
        // none.
        QCoreApplication::processEvents();
        int step = 0;
        for (auto _ : state) {
            // The level climbs from 0 to 0.95 in steps of 0.05 and starts over, with the
            // microphone as its mirror: step 5 gives 0.25 and 0.75. Each sync thus meets values
            // that differ from the previous ones.
            const float level = static_cast<float>(step++ % 20) / 20.0F;
            live.input_level = level;
            live.mic_level = 1 - level;
            toolbar->sync();
        }
        // Ends the recording state before the frame is destroyed at the end of the block.
        live.listening = false;
    }
}
BENCHMARK(BM_ToolbarLiveTickSync)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace halvet::bench
