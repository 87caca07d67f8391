// What the main window's assembly hooks up once its areas exist: the platform window's events, the service
// subscriptions, the caption window, the occlusion watch, the tour's first start and the live meeting's follow-ups.
// Each hook takes the areas it acts on.
//
//   install_window_handlers({.window_port = port, .quit_guard = guard, ..., .window = window});
//   subscribe_to_services({.services = services, ..., .window = window});
//
// Thread rule: UI thread only; every hook ends with its window.
#pragma once

#include "app/core/live/app_seams.h"
#include "app/core/windows/main_window_areas.h"
#include "app/core/windows/wiring/window_seams.h"

#include <QtCore/QPointer>

#include <functional>
#include <memory>

namespace halvet::windows::wiring {

struct WindowHandlerPeers {
    main::WindowPort& window_port;
    main::MainWindowState& state;
    QuitGuard& quit_guard;
    LiveSessionController& live;
    main::FrameController& frame;
    main::LoginGate& login_gate;
    SessionListController& list;
    SessionListWindow& list_window;
    WindowSessions& sessions;
    SpeakerRosterController& roster;
    std::function<Result<db::Connection>()> open_db;
    Later<main::OcclusionWatch> occlusion;  // watched after the handlers are in
    entity::Entity& window;
};
// Hooks the platform window: close, activation, focus loss.
void install_window_handlers(WindowHandlerPeers peers);

struct ServicePeers {
    const GlobalServices& services;
    main::MainWindowState& state;
    LiveSessionController& live;
    main::LoginGate& login_gate;
    main::PrefsApplyPort& prefs_seam;
    std::function<void()> check_llm_key;
    entity::Entity& window;
};
// The secrets, routing, preferences and updater subscriptions.
void subscribe_to_services(ServicePeers peers);

struct CaptionPeers {
    std::shared_ptr<PreferencesStore> prefs;
    entity::UiClock& clock;
    LiveSessionController& live;
    SessionListController& list;
    std::function<bool()> main_visible;
    QObject& owner;  // the caption window's deferred effects go with it
};
// The caption window's open, close and size, fed by the window's state.
std::shared_ptr<hud::CaptionWindowController> caption_window(CaptionPeers peers);

struct OcclusionPeers {
    entity::UiClock& clock;
    main::WindowPort& window_port;
    LiveSessionController& live;
    hud::CaptionWindowController& caption;
    entity::Entity& window;
};
// Samples on the window's clock whether the platform window can be seen while a meeting records; the caption window
// follows the verdict.
std::unique_ptr<main::OcclusionWatch> watch_occlusion(OcclusionPeers peers);

// Starts the tour on the first turn after construction, never during it; nothing once the tour is gone.
entity::Task start_tour_after_construction(QPointer<tour::TourController> tour);

// Built before the live session they follow up on.
struct FollowUpPeers {
    Later<LiveSessionController> live;
    Later<halvet::summaries::SummaryController> summary;
    Later<SpeakerReconciliationController> reconciliation;
};
// What the live meeting asks of its peers once it is saved or dropped: the products extraction (with the window's
// projection of its speakers), its cancel, the speaker reconciliation.
std::shared_ptr<WindowFollowUps> live_follow_ups(FollowUpPeers peers, std::shared_ptr<LiveSpeakers> speakers);

}  // namespace halvet::windows::wiring
