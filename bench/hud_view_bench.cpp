// One sync of the caption view with 24 captions, every caption changed since the last frame (the goal: under 3 ms),
// on the offscreen platform.
#include "app/core/live/live_session_controller.h"
#include "app/core/testing/fake_window_port.h"
#include "app/core/testing/state_setup.h"
#include "app/core/windows/main_window.h"
#include "app/core/windows/main_window_platform.h"
#include "app/ui/hud/hud_view.h"
#include "app/ui/kit/root_view.h"
#include "app/ui/main/view_peers.h"
#include "bench/bench_database.h"
#include "bench/main_window_ground.h"
#include "bench/widget_application.h"

#include <QtWidgets/QVBoxLayout>
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace halvet::bench {
namespace {

// Times a caption view's sync against a real main window whose live state is filled by hand, with
// a fake window port and a manual clock. The state gets its turns before the view is created, and
// the view is shown and pending events are processed before timing starts. Each iteration then
// edits the turns in place and syncs, so the small cost of the edits is part of the figure.
void BM_HudViewSync24(benchmark::State& state) {
    if (widget_application() == nullptr) {
        state.SkipWithError("a non-widget application runs");
        return;
    }
    BenchDatabase database("hud-view");
    MainWindowGround ground;
    entity::ManualUiClock clock;
    {
        // The inner scope ends the widgets before the clock, ground and database they run on.
        // Inside it the root view is declared after the host, so it goes first.
        QWidget host;
        auto* main = new MainWindow(&host, {.window = std::make_shared<testing::FakeWindowPort>(), .ui_clock = &clock});
        LiveSessionState& live = halvet::testing::set_up(main->live());
        live.listening = true;
        live.live_session = Session{.id = "live-1", .title = "Weekly sync"};
        LiveSet& source = live_set(live.live_sets, SegmentationMode::Source);
        for (std::uint32_t seq = 1; seq <= 24; ++seq) {
            source.turns.push_back(Turn{.seq = seq,
                                        .speaker = "A",
                                        .start_sec = seq * 4,
                                        .source_text = "We should look at the third-quarter numbers once more",
                                        .target_text = "我们应该再看一下第三季度的数字"});
        }
        kit::RootView root(nullptr);
        auto* view = new ui::HudView(ui::hud_peers(*main), &root);
        root.set_content(view);
        root.resize(720, 260);
        root.show();
        QCoreApplication::processEvents();
        int frame = 0;
        for (auto _ : state) {
            // Every caption's text changes, so each line is bound anew.
            const std::string tail = std::to_string(++frame);
            for (Turn& turn : source.turns) {
                // Cuts the previous number off before the new one is added, so the text doesn't
                // grow with the iterations. The sentence ends in "more" and digits hold no 'e':
                // "more12" becomes "more", then "more13".
                turn.source_text.resize(turn.source_text.find_last_of('e') + 1);
                turn.source_text += tail;
            }
            view->sync();
        }
    }
}
BENCHMARK(BM_HudViewSync24)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace halvet::bench
