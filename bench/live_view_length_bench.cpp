// The live transcript view's work as a meeting grows long, through the window's own view on the offscreen platform
// (controller, speaker projection, the feed's splice and the mirror of its heights): a frame while a partial grows
// by a word, and a frame that commits a turn. 1,000 turns is about a first hour at one sentence a second per side
// with pauses; 20,000 and 36,000 a ten-hour meeting. Goal: the same figure at every length.
//
// BM_LiveFrameAtLength adds what the event loop does for the frame: the layouts it posted, style polish, the paint.
//
//   build/ci/bench/halvet_bench --benchmark_filter='BM_Live(View|Frame)AtLength'
#include "app/core/live/live_session_controller.h"
#include "app/core/testing/state_setup.h"
#include "app/core/windows/main_window.h"
#include "app/ui/main/detail/live_view.h"
#include "bench/bench_database.h"
#include "bench/main_window_ground.h"
#include "bench/main_window_host.h"
#include "bench/widget_application.h"

#include <QtCore/QCoreApplication>
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <string>

namespace halvet::bench {
namespace {

void hold_live_meeting(MainWindow& main, std::uint32_t turns) {
    view_live_meeting(main);
    LiveSessionState& live = halvet::testing::set_up(main.live());
    LiveSet& source = live_set(live.live_sets, SegmentationMode::Source);
    for (std::uint32_t seq = 1; seq <= turns; ++seq) {
        source.turns.push_back(Turn{.seq = seq,
                                    .speaker = seq % 3 == 0 ? "B" : "A",
                                    .role = Role::Peer,
                                    .start_sec = seq * 2,
                                    .source_text = seq % 5 == 0 ? "\u3002we go on with the budget"
                                                                : "and then the numbers came in a little late"});
        source.segment_keys.push_back("k" + std::to_string(seq));
    }
    live.turn_counter = turns;
}

// Round 0: a partial grows by a word. Round 1: the partial commits as a turn and the next one starts. Round 2 of
// `whole`: the event loop's share of the frame too (posted layouts, style polish and the paint of what changed).
void live_view_frames(benchmark::State& state, bool whole) {
    if (widget_application() == nullptr) {
        state.SkipWithError("a non-widget application runs");
        return;
    }
    const auto turns = static_cast<std::uint32_t>(state.range(0));
    const bool commits = state.range(1) == 1;
    BenchDatabase database("live-view-length");
    MainWindowGround ground(past_tour_preferences());
    entity::ManualUiClock clock;
    {
        MainWindowHost host(clock);
        MainWindow* main = host.main;
        hold_live_meeting(*main, turns);
        host.show_view();
        main->notify();
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
        }
        auto* view = host.window.findChild<ui::LiveView*>();
        if (view == nullptr || !view->isVisible()) {
            state.SkipWithError("the live view is not shown");
            return;
        }
        LiveSessionState& live = halvet::testing::set_up(main->live());
        std::optional<Turn>& partial = live.pending.slot(ChannelKind::System, SegmentationMode::Source);
        std::string text = "so";
        const auto next_partial = [&] {
            if (!partial) {
                partial = Turn{.seq = ++live.turn_counter,
                               .speaker = "A",
                               .start_sec = live.turn_counter * 2,
                               .source_text = "so",
                               .provisional = true};
                text = "so";
            }
        };
        // Past the first frames of a long meeting (its rows grow their room once): the steady state is measured.
        for (int warm = 0; warm < 2; ++warm) {
            next_partial();
            view->sync();
            (void)commit_pending_partial(live.pending, live.live_sets, ChannelKind::System);
            view->sync();
        }
        for (auto _ : state) {
            next_partial();
            if (commits) {
                (void)commit_pending_partial(live.pending, live.live_sets, ChannelKind::System);
            } else {
                text += " word";
                partial->source_text = text;
            }
            view->sync();
            if (whole) {
                QCoreApplication::processEvents();
            }
        }
        state.counters["turns"] = static_cast<double>(live_set(live.live_sets, SegmentationMode::Source).turns.size());
        live.listening = false;
    }
}
void BM_LiveViewAtLength(benchmark::State& state) {
    live_view_frames(state, false);
}
// The frame as the window draws it: 1,000 turns is about a first hour, 36,000 a tenth.
void BM_LiveFrameAtLength(benchmark::State& state) {
    live_view_frames(state, true);
}
BENCHMARK(BM_LiveFrameAtLength)
    ->ArgNames({"turns", "commit"})
    ->Args({1000, 0})
    ->Args({36000, 0})
    ->Args({1000, 1})
    ->Args({36000, 1})
    ->Iterations(400)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LiveViewAtLength)
    ->ArgNames({"turns", "commit"})
    ->Args({1000, 0})
    ->Args({20000, 0})
    ->Args({36000, 0})
    ->Args({1000, 1})
    ->Args({20000, 1})
    ->Args({36000, 1})
    ->Iterations(400)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace halvet::bench
