// The full-record view's reads and actions on the window's areas: the viewed meeting and its data, the configuration,
// its rows projected as the meeting shows its speakers, the transcript export, the text size, the caption window's
// resize and the tour's next step.
//
//   RecordViewController view(record_view_services({.record = full_record, .search = search, ...}));
//
// Thread rule: UI thread only.
#pragma once

#include "app/core/entity/entity.h"
#include "app/core/live/window_sessions.h"
#include "app/core/windows/main/full_record/record_view_controller.h"
#include "app/core/windows/main_window_fwd.h"

#include <functional>
#include <vector>

namespace halvet {

struct RecordViewPeers {
    windows::main::FullRecordController& record;
    SearchController& search;
    WindowSessions& sessions;
    LiveSessionController& live;
    windows::hud::HudController& hud;
    SessionIoController& session_io;
    tour::TourController& tour;
    std::function<SessionMode()> viewed_mode;
    entity::Entity& window;
};

windows::main::RecordViewServices record_view_services(const RecordViewPeers& peers);

// The viewed saved meeting's rows of `priority` (the segmentation they belong to), as its speakers show them.
void project_viewed_rows(std::vector<Turn>& turns, const WindowSessions& window, SegmentationMode priority);

}  // namespace halvet
