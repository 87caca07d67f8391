// The full-record view's reads and actions on the window: the viewed meeting and its data, the configuration, its
// rows projected as the meeting shows its speakers, the transcript export and the text size; the caption window's
// resize and the tour's next step stay unset until their areas land.
//
//   RecordViewController view(record_view_services(window));
//
// Thread rule: UI thread only.
#pragma once

#include "app/core/live/window_sessions.h"
#include "app/core/windows/main/full_record/record_view_controller.h"

#include <vector>

namespace halvet {

class MainWindow;

windows::main::RecordViewServices record_view_services(MainWindow& window);

// The viewed saved meeting's rows of `priority` (the segmentation they belong to), as its speakers show them.
void project_viewed_rows(std::vector<Turn>& turns, const WindowSessions& window, SegmentationMode priority);

}  // namespace halvet
