// What the main window's assembly hooks up once its areas exist: the platform window's events, the service
// subscriptions, the caption window, the occlusion watch, the tour's first start and the live meeting's follow-ups.
//
//   install_window_handlers(window, areas);
//   subscribe_to_services(window, areas);
//
// Thread rule: UI thread only; every hook ends with its window.
#pragma once

#include "app/core/live/app_seams.h"
#include "app/core/windows/main_window_areas.h"

namespace halvet::windows::wiring {

// Hooks the platform window: close, activation, focus loss.
void install_window_handlers(MainWindow& window, MainWindowAreas& areas);
// The secrets, routing, preferences and updater subscriptions.
void subscribe_to_services(MainWindow& window, MainWindowAreas& areas);
// The caption window's open, close and size, fed by the window's state.
void install_caption_window(MainWindow& window, MainWindowAreas& areas);
// Samples on the window's clock whether the platform window can be seen while a meeting records; the caption window
// follows the verdict.
void watch_occlusion(MainWindow& window, MainWindowAreas& areas);
// Starts the tour on the first turn after construction, never during it; nothing once the window is gone.
entity::Task start_tour_after_construction(entity::Weak<MainWindow> weak);
// What the live meeting asks of its peers once it is saved or dropped: the products extraction (with the window's
// projection of its speakers), its cancel, the speaker reconciliation.
std::shared_ptr<WindowFollowUps> live_follow_ups(MainWindowAreas& areas, std::shared_ptr<LiveSpeakers> speakers);

}  // namespace halvet::windows::wiring
