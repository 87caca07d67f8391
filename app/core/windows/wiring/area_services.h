// The service records the main window's areas are built with: each reads and drives the peers it names. A peer built
// after the record is named by its slot and reached through it at call time.
//
//   services = full_record_services({.sessions = *areas.sessions, .list = *areas.list, .live = areas.live, ...});
//
// Thread rule: UI thread only.
#pragma once

#include "app/core/windows/main_window_areas.h"
#include "app/core/windows/wiring/window_seams.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace halvet::windows::wiring {

// Shows a toast in the window's root, and logs it.
using Toast = std::function<void(std::string text, ToastTone tone)>;

struct SessionIoPeers {
    SessionListController& list;
    LiveSessionController& live;
    std::shared_ptr<PreferencesStore> prefs;
    std::function<std::map<std::int64_t, std::string>()> person_names;
    Toast toast;
    entity::Entity& window;
};
// The window seams of the meeting bundles over the session list and the speaker roster.
SessionIoWindow session_io_window(SessionIoPeers peers);

struct FullRecordPeers {
    WindowSessions& sessions;
    SessionListController& list;
    Later<LiveSessionController> live;
    Later<tour::TourController> tour;
};
// The full-record view's reads of the shown meeting, its turns and the configuration.
windows::main::FullRecordServices full_record_services(FullRecordPeers peers);

struct MeetingsPeers {
    PlaybackController& playback;
    SessionListController& list;
    SearchController& search;
    Later<main::FullRecordController> full_record;
    Later<LiveSessionController> live;
    Later<halvet::summaries::SummaryController> summary;
    Later<main::FrameController> frame;
    Later<assistant::ChatController> chat;
    std::function<void()> reload_speaker_names;
    Toast toast;
    entity::Entity& window;
};
// The window seams of the meeting management.
MeetingsServices meetings_window(MeetingsPeers peers);

struct SearchPeers {
    SessionListWindow& list_window;
    Later<SessionListController> list;
    SpeakerRosterController* const& roster;  // null until built
    Later<LiveSessionController> live;
    Later<main::FullRecordController> full_record;
    entity::Entity& window;
};
// What the search reads (the session list and the speaker roster's names) and drives.
SearchServices search_services(SearchPeers peers);

}  // namespace halvet::windows::wiring
