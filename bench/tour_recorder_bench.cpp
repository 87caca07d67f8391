// The tour's target recorders on a window of 20 wrapped widgets, on the offscreen platform. One frame: the window's
// content moves by a pixel and back, so every recorder stores new bounds once (20 stores, 20 redraw requests), then
// every widget reports its unchanged bounds again (20 lookups, no request). The goal: under 0.2 ms per frame.
#include "app/ui/tour/tour_target_recorder.h"
#include "bench/widget_application.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtGui/QMoveEvent>
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace halvet::bench {
namespace {

constexpr int kTourBenchTargets = 20;

void BM_TourRecorderFrame(benchmark::State& state) {
    if (widget_application() == nullptr) {
        state.SkipWithError("a non-widget application runs");
        return;
    }
    QWidget window;
    window.resize(1400, 900);
    auto* content = new QWidget(&window);
    content->setGeometry(0, 0, 1400, 900);
    // A map per widget: each recorder's stores are its own, as the seven targets' are in the window.
    std::vector<std::shared_ptr<tour::TourBoundsMap>> maps;
    std::int64_t repaints = 0;
    std::vector<QWidget*> targets;
    for (int i = 0; i < kTourBenchTargets; ++i) {
        auto* target = new QWidget(content);
        target->setGeometry(10 + (i % 5) * 200, 10 + (i / 5) * 100, 120, 32);
        maps.push_back(std::make_shared<tour::TourBoundsMap>());
        (void)new ui::TourTargetRecorder(
            *target, tour::TourTarget::Settings, [map = maps.back()] { return map; }, [&repaints] { ++repaints; });
        targets.push_back(target);
    }
    window.show();
    QCoreApplication::processEvents();
    int shift = 0;
    for (auto _ : state) {
        shift = 1 - shift;
        content->move(shift, 0);
        for (QWidget* target : targets) {
            QMoveEvent same(target->pos(), target->pos());
            QCoreApplication::sendEvent(target, &same);
        }
    }
    benchmark::DoNotOptimize(repaints);
    state.counters["redraws_per_frame"] =
        benchmark::Counter(static_cast<double>(repaints), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_TourRecorderFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace halvet::bench
