// UI thread only. The composition root of the main window's views: what each view reaches in the window (the
// controller it shows, the ports it calls), taken from the window's areas in one place. A view keeps only these.
//
//   auto* live = new LiveView(live_view_peers(main_window), slot);
#pragma once

#include "app/core/windows/window_record_view.h"
#include "app/ui/hud/hud_view.h"
#include "app/ui/main/assistant/assistant_panel.h"
#include "app/ui/main/detail/detail_header.h"
#include "app/ui/main/detail/live_view.h"
#include "app/ui/main/detail/saved_session_view.h"
#include "app/ui/main/detail/transcript_peers.h"
#include "app/ui/main/frame/rail_view.h"
#include "app/ui/main/full_record/full_record_view.h"
#include "app/ui/main/list/session_list_pane.h"
#include "app/ui/main/overlay/overlay_host.h"
#include "app/ui/main/toolbar/toolbar_detail.h"

namespace halvet {
class MainWindow;
}

namespace halvet::ui {

TranscriptRowPeers transcript_row_peers(MainWindow& window);
DetailHeaderPeers detail_header_peers(MainWindow& window);
SavedSessionPeers saved_session_peers(MainWindow& window);
LiveViewPeers live_view_peers(MainWindow& window);
FullRecordPeers full_record_peers(MainWindow& window);
RecordViewPeers record_view_peers(MainWindow& window);
AssistantPeers assistant_peers(MainWindow& window);
HudPeers hud_peers(MainWindow& window);
ToolbarDetailPeers toolbar_detail_peers(MainWindow& window);
OverlayHostPeers overlay_host_peers(MainWindow& window);
SessionListPanePeers session_list_pane_peers(MainWindow& window);
RailPeers rail_peers(MainWindow& window);

}  // namespace halvet::ui
