// The adapters through which one area of the main window reaches its peers: each is built once by the window's
// assembly over the peers it names, and lives as long as the window. A peer built after the adapter is named by its
// slot (`Later`) and reached through it at call time.
//
//   areas.tour_seam = tour_seam({.live = areas.live, .list = *areas.list, ...});
//   areas.tour = std::make_unique<tour::TourController>(*areas.tour_seam, std::move(services));
//
// Thread rule: UI thread only.
#pragma once

#include "app/core/windows/main_window_areas.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace halvet::windows::wiring {

template <class T>
using Later = const std::unique_ptr<T>&;

struct ChatPeers {
    WindowSessions& sessions;
    LiveSessionController& live;
    main::FrameController& frame;
    SessionListController& list;
    halvet::summaries::SummaryController& summary;
    MeetingsController& meetings;
    entity::Entity& window;
};
// The assistant's view: the shown meeting and its turns, the session list, the panel's slide.
std::unique_ptr<assistant::ChatWindowPort> chat_seam(ChatPeers peers);

struct SummaryPeers {
    SessionListController& list;
    WindowSessions& sessions;
    MeetingsController& meetings;
    Later<assistant::ChatController> chat;
    entity::Entity& window;
};
// The summaries' view: the list's records, rows and tag library, the shown meeting, ordered writes, the audio folder.
std::unique_ptr<halvet::summaries::SummaryWindow> summary_seam(SummaryPeers peers);

// The live meeting's title fields, held by the live session.
std::unique_ptr<halvet::summaries::LiveTitlePort> live_title_seam(LiveSessionController& live,
                                                                  WindowSessions& sessions);

struct TourPeers {
    Later<LiveSessionController> live;
    Later<main::detail::DetailHeaderController> header;
    Later<main::ToolbarController> toolbar;
    Later<main::FrameController> frame;
    SessionListController& list;
    main::FullRecordController& full_record;
    std::function<void(std::uint8_t page)> open_settings_at;
    entity::Entity& window;
};
// The tour's view: the recording flag, the step's menus, the panels, the list, settings and the full record.
std::unique_ptr<tour::TourWindowPort> tour_seam(TourPeers peers);

// The inputs whose areas hold their placeholders.
struct InputOwners {
    halvet::summaries::SummaryController& summary;
    MeetingsController& meetings;
    SearchController& search;
    assistant::ChatController& chat;
};

struct PrefsPeers {
    LiveSessionController& live;
    AudioControl& audio;
    hud::HudController& hud;
    main::WindowPort& window_port;
    SessionListController& list;
    tour::TourController& tour;
    InputOwners inputs;
    std::function<void()> check_llm_key;
    entity::Entity& window;
};
// What a change of the stored preferences acts on: the live meeting, the process-wide audio, the UI language.
std::unique_ptr<main::PrefsApplyPort> prefs_seam(PrefsPeers peers);

struct TickPeers {
    LiveSessionController& live;
    SessionListController& list;
    PlayerController& player;
    PlaybackController& playback;
    main::FullRecordController& full_record;
    WindowSessions& sessions;
    tour::TourController& tour;
    halvet::summaries::LiveBeats& beats;
    entity::Entity& frames;
    entity::Entity& window;
};
// What the UI tick reads and drives, with the full-record player's share of a fast tick.
std::unique_ptr<main::TickWindow> tick_seam(TickPeers peers);

struct WarningsPeers {
    Later<LiveSessionController> live;
    const std::shared_ptr<RoutingProbe>& routing_probe;
    const main::MainWindowState& state;
    std::function<void(std::uint8_t page)> open_settings_at;
};
// What the warning banners read, and their actions.
std::unique_ptr<main::WarningsWindow> warnings_seam(WarningsPeers peers);

struct ModePeers {
    LiveSessionController& live;
    tour::TourController& tour;
    hud::HudController& hud;
    Later<main::FrameController> frame;
    Later<main::detail::DetailHeaderController> header;
    std::function<bool()> start_listening;
    entity::Entity& window;
};
// What the meeting modes drive: the live control, the panels, the list's selection and the tour's step.
std::unique_ptr<main::ModePort> mode_seam(ModePeers peers);

// The title, new-tag, search and chat inputs' placeholders, in that order, through the areas that own them.
void give_inputs_their_placeholders(const InputOwners& inputs);

}  // namespace halvet::windows::wiring
