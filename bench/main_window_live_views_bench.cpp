// One notification's re-sync of the main window's views around a live meeting, on the offscreen platform, when nothing
// they show changed: the session list pane over 300 stored meetings and the live row, the live header, the live
// summary bar, the toolbar row with its pills, the rail and the warnings popover. The window notifies with every word
// while a meeting is live, so this is paid several times a second; the goal is next to nothing.
#include "app/core/live/live_session_controller.h"
#include "app/core/testing/fake_session_list.h"
#include "app/core/testing/state_setup.h"
#include "app/core/windows/main/list/session_list_controller.h"
#include "app/core/windows/main/live_view/summary_bar.h"
#include "app/core/windows/main/tick.h"
#include "app/core/windows/main_window.h"
#include "app/ui/main/detail/detail_header.h"
#include "app/ui/main/detail/live_summary_bar.h"
#include "app/ui/main/frame/rail_view.h"
#include "app/ui/main/list/session_list_pane.h"
#include "app/ui/main/toolbar/toolbar_detail.h"
#include "app/ui/main/warn_popover.h"
#include "bench/bench_database.h"
#include "bench/main_window_ground.h"
#include "bench/main_window_host.h"
#include "bench/widget_application.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace halvet::bench {
namespace {

constexpr int kLiveViewsStoredMeetings = 300;

// Stored meetings over a few months, some tagged, pinned or starred, newest first.
void fill_three_hundred_meetings(SessionListController& list) {
    list.set_tag_library({{"Work", 9}, {"planning", 4}, {"Travel", 2}});
    std::vector<PersistedSession> records;
    for (int i = 0; i < kLiveViewsStoredMeetings; ++i) {
        PersistedSession record;
        record.id = std::to_string(kLiveViewsStoredMeetings - i);
        record.title = "Weekly sync " + std::to_string(i);
        record.date = "2026-0" + std::to_string(1 + (i / 40) % 9) + "-1" + std::to_string(i % 10);
        record.start = "10:3" + std::to_string(i % 10);
        record.pinned = i % 17 == 0;
        record.favorite = i % 11 == 0;
        if (i % 3 == 0) {
            record.tags = {"Work", "planning"};
        }
        records.push_back(std::move(record));
    }
    testing::list_saved(list, records);
}

// Recording for a minute and a bit, paused time aside, so the views' inputs stand still between frames.
void show_minute_old_live_meeting(MainWindow& main) {
    view_live_meeting(main);
    LiveSessionState& live = halvet::testing::set_up(main.live());
    live.llm_key_missing = true;
    live.tags = {"Work"};
}

template <typename T>
T* shown_live_view_child(QWidget& root) {
    for (T* child : root.findChildren<T*>()) {
        if (child->isVisible()) {
            return child;
        }
    }
    return nullptr;
}

void BM_MainWindowLiveViewsResync(benchmark::State& state) {
    if (widget_application() == nullptr) {
        state.SkipWithError("a non-widget application runs");
        return;
    }
    BenchDatabase database("main-window-live-views");
    MainWindowGround ground;
    entity::ManualUiClock clock;
    {
        MainWindowHost host(clock);
        MainWindow* main = host.main;
        QWidget& window = host.window;
        fill_three_hundred_meetings(main->list());
        show_minute_old_live_meeting(*main);
        host.show_view();
        main->notify();
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
        }
        auto* list = shown_live_view_child<ui::SessionListPane>(window);
        auto* header = shown_live_view_child<ui::DetailHeader>(window);
        auto* bar = shown_live_view_child<ui::LiveSummaryBar>(window);
        auto* toolbar = shown_live_view_child<ui::ToolbarDetail>(window);
        auto* rail = shown_live_view_child<ui::RailView>(window);
        auto* warnings = window.findChild<ui::WarnPopover*>();
        if (list == nullptr || header == nullptr || bar == nullptr || toolbar == nullptr || rail == nullptr ||
            warnings == nullptr) {
            state.SkipWithError("a live view is not shown");
            return;
        }
        const std::vector<SummaryBeat> beats;
        const windows::main::SummaryBarView summary =
            windows::main::summary_bar({.beats = beats, .elapsed = main->live().elapsed()});
        const QColor theirs(0x3b82f6);
        for (auto _ : state) {
            list->sync();
            header->sync();
            bar->sync(summary, theirs, 0.5F);
            toolbar->sync();
            rail->sync();
            warnings->sync();
        }
        state.counters["rows"] = static_cast<double>(list->entries().size());
        halvet::testing::set_up(main->live()).listening = false;
    }
}
BENCHMARK(BM_MainWindowLiveViewsResync)->Unit(benchmark::kMicrosecond);

// One fast tick between the window's redraws while both sides speak: the speaking bars of two partial rows and the
// level bars move, and the window paints them. Paid twenty times a second for as long as anyone speaks.
void BM_LiveSpeakingFrame(benchmark::State& state) {
    if (widget_application() == nullptr) {
        state.SkipWithError("a non-widget application runs");
        return;
    }
    BenchDatabase database("live-speaking-frame");
    MainWindowGround ground(past_tour_preferences());
    entity::ManualUiClock clock;
    {
        MainWindowHost host(clock);
        MainWindow* main = host.main;
        fill_three_hundred_meetings(main->list());
        show_minute_old_live_meeting(*main);
        LiveSessionState& live = halvet::testing::set_up(main->live());
        for (ChannelKind kind : {ChannelKind::System, ChannelKind::Mic}) {
            Turn partial;
            partial.seq = kind == ChannelKind::Mic ? 2 : 1;
            partial.speaker = kind == ChannelKind::Mic ? "You" : "Them";
            partial.source_text = "and then we looked at the numbers for the second quarter again";
            partial.provisional = true;
            live.pending.slot(kind, SegmentationMode::Source) = partial;
        }
        host.show_view();
        main->notify();
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
        }
        float level = 0.2F;
        for (auto _ : state) {
            // Never the tick that redraws the whole window.
            if ((main->tick().state().tick_count + 1) % windows::main::kWindowRedrawTicks == 0) {
                main->tick().fast_tick();
            }
            level = level > 0.9F ? 0.2F : level + 0.1F;
            live.mic_level = level;
            main->tick().fast_tick();
            QCoreApplication::processEvents();
        }
        live.listening = false;
    }
}
BENCHMARK(BM_LiveSpeakingFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace halvet::bench
