// One frame of the panels' slide in the main window's frame on the offscreen platform, with 2,000 meetings listed:
// the panels' progress moves, the frame is synced (guards, facts, layout, widths) and the window painted (the goal:
// under 8 ms, half a 60 Hz frame).
#include "app/core/testing/fake_session_list.h"
#include "app/core/windows/main/frame/frame_controller.h"
#include "app/core/windows/main/list/session_list_controller.h"
#include "app/core/windows/main_window.h"
#include "app/ui/main/frame/main_window_view.h"
#include "bench/bench_database.h"
#include "bench/main_window_ground.h"
#include "bench/main_window_host.h"
#include "bench/widget_application.h"

#include <QtGui/QImage>
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace halvet::bench {
namespace {

constexpr int kFramedMeetings = 2000;

void BM_MainWindowSlideFrame2000(benchmark::State& state) {
    if (widget_application() == nullptr) {
        state.SkipWithError("a non-widget application runs");
        return;
    }
    BenchDatabase database("main-window-frame");
    MainWindowGround ground;
    entity::ManualUiClock clock;
    {
        MainWindowHost host(clock);
        MainWindow* main = host.main;
        QWidget& window = host.window;
        std::vector<PersistedSession> records;
        for (int i = 0; i < kFramedMeetings; ++i) {
            PersistedSession record;
            record.id = std::to_string(kFramedMeetings - i);
            record.title = "Weekly sync " + std::to_string(i);
            record.date = "2026-03-05";
            record.pinned = i % 17 == 0;
            records.push_back(std::move(record));
        }
        testing::list_saved(main->list(), records);
        main->list().mark_selected(records.front().id);
        ui::MainWindowView* view = host.show_view();
        QCoreApplication::processEvents();
        QImage frame(window.size(), QImage::Format_ARGB32_Premultiplied);
        auto& panels = main->frame().panels();
        panels.list_shown = false;
        panels.assistant_shown = true;
        int step = 0;
        for (auto _ : state) {
            // One of the slide's 23 frames, both panels moving.
            const float t = static_cast<float>(step++ % 23) / 22.0f;
            panels.list_slide = 1 - t;
            panels.assistant_slide = t;
            view->sync();
            window.render(&frame);
            benchmark::DoNotOptimize(frame.constBits());
        }
    }
}
BENCHMARK(BM_MainWindowSlideFrame2000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace halvet::bench
