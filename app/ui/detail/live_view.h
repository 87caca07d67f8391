// UI thread only. The live transcript view, the centre pane while a meeting records: the toolbar (count and cost,
// priority, text size, caption window, the other side's voice), the feed "hv-live-feed" of transcript rows (a kit
// long list: only visible rows are built, each measured once), the "Latest" pill while the end is out of reach,
// the summary strip at the foot and, while open, the summary panel and its scrim. It binds the live view's
// controller: each sync takes one frame from it and mirrors the list's extent back into its list state.
//
//   auto* live = new LiveView(main_window, slot);   // follows the window's and the controller's notifications
#pragma once

#include "app/core/windows/main/live_view/live_view_controller.h"
#include "app/ui/detail/turn_row_widget.h"
#include "app/ui/view.h"

#include <QtCore/QPointer>

#include <memory>
#include <optional>
#include <string>
#include <utility>

class QLabel;

namespace halvet {
class MainWindow;
}

namespace halvet::kit {
class LongList;
}

namespace halvet::ui {

class CycleButton;
class JumpPill;
class LiveSummaryBar;
class LiveSummaryPanel;

class LiveView : public View {
    Q_OBJECT
public:
    LiveView(MainWindow& window, QWidget* parent);

    void sync() override;
    kit::LongList* feed() const { return m_feed; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void sync_toolbar(const windows::main::LiveFrame& frame);
    void sync_rows(const windows::main::LiveFrame& frame);
    void mirror_list();
    void place_overlays();
    QWidget* build_row(int row, QWidget* parent);
    // Rows whose hover or name edit changed are built again.
    void rebuild_rows_of(std::uint32_t turn_id);

    QPointer<MainWindow> m_window;
    windows::main::LiveViewController& m_view;
    TurnRowContext m_context;
    std::shared_ptr<const windows::main::LiveFrameTables> m_tables;
    std::optional<std::pair<std::uint32_t, std::string>> m_editing;
    SpeakerTextHover m_hover;
    bool m_mirroring = false;

    QLabel* m_count = nullptr;
    CycleButton* m_priority = nullptr;
    CycleButton* m_font_scale = nullptr;
    CycleButton* m_hud = nullptr;
    CycleButton* m_peer_voice = nullptr;
    QWidget* m_feed_wrap = nullptr;
    kit::LongList* m_feed = nullptr;
    QLabel* m_empty = nullptr;
    JumpPill* m_pill = nullptr;
    LiveSummaryBar* m_summary = nullptr;
    QWidget* m_scrim = nullptr;
    LiveSummaryPanel* m_panel = nullptr;
    bool m_panel_was_open = false;
};

}  // namespace halvet::ui
