// UI thread only. The toolbar row above the centre pane, left to right: the search box (while the list shows), a
// gap, the warnings trigger "hv-warn-trigger" with its count and the popover "hv-warn-pop" (built when it first
// opens), then the live meeting's microphone control and status pill (built when a meeting first records), or the
// update pill ("hv-update", "hv-update-restart") and the new-meeting group. What shows comes from the toolbar's layout,
// re-read after each notification of the window.
//
//   auto* detail = new ToolbarDetail(toolbar_detail_peers(main_window), frame, slot);   // popovers and menus cover
//   `frame`
#pragma once

#include "app/core/windows/main/toolbar/toolbar_rules.h"
#include "app/core/windows/main_window_fwd.h"
#include "app/ui/main/frame/rail_view.h"
#include "app/ui/main/window_peers.h"
#include "app/ui/shared/view.h"

#include <optional>

class QHBoxLayout;

namespace halvet::kit {
class Badge;
class Button;
class IconButton;
class Pill;
class Popover;
}  // namespace halvet::kit

namespace halvet::ui {

class NewMeetingGroup;
class RecordingStatusPill;
class RecordMuteControl;
class SearchBox;

struct ToolbarDetailPeers {
    entity::Entity& window;  // its notifications; it owns the rest
    entity::Entity& frames;  // the fast ticks the recording pill follows
    windows::main::ToolbarController& toolbar;
    windows::main::WarningsController& warnings;
    SearchController& search;
    const windows::main::FrameController& frame;
    const LiveSessionController& live;         // the accent
    const halvet::tour::TourController& tour;  // spotlights the new-meeting group
};

class ToolbarDetail : public View {
public:
    ToolbarDetail(const ToolbarDetailPeers& peers, QWidget* overlay_parent, QWidget* parent);
    ~ToolbarDetail() override;

    void sync() override;
    void animate() override;

    SearchBox* search_box() const { return m_search; }
    // None before a meeting first recorded.
    RecordMuteControl* mic_control() const { return m_mic; }
    RecordingStatusPill* status_pill() const { return m_pill; }

private:
    void ensure_recording_controls();
    void ensure_warn_popover();
    void sync_update(const std::optional<windows::main::UpdatePill>& pill);

    WindowPeers<ToolbarDetailPeers> m_peers;
    QWidget* m_overlay_parent = nullptr;  // an ancestor of the row: its popovers cover it
    SearchBox* m_search = nullptr;
    QWidget* m_warn = nullptr;
    kit::IconButton* m_warn_trigger = nullptr;
    kit::Badge* m_warn_count = nullptr;
    kit::Popover* m_warn_pop = nullptr;
    QWidget* m_recording = nullptr;
    RecordMuteControl* m_mic = nullptr;
    RecordingStatusPill* m_pill = nullptr;
    kit::Button* m_update = nullptr;
    kit::Pill* m_update_progress = nullptr;
    kit::Button* m_update_restart = nullptr;
    NewMeetingGroup* m_new = nullptr;
    std::optional<windows::main::ToolbarLayout> m_layout;
    std::optional<std::optional<windows::main::UpdatePill>> m_update_shown;  // the update pill as last drawn
};

}  // namespace halvet::ui
