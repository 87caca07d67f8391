// UI thread only. The main window's overlays over its frame: the tour layer while the tour shows something (its
// input region is the host's mask, so a spotlight lets clicks through), and above it the idle-end dialog and then the
// error dialog, kit dialogs 380 wide on dimmed layers inside the frame, shown exactly while the window's overlay
// models hold them. The topmost shown dialog holds the focus. Each frame also runs the tour's open-demo step.
//
//   auto* overlays = new OverlayHost(overlay_host_peers(main_window), *frame_view);   // "hv-overlays"; the frame keeps
//   its geometry
#pragma once

#include "app/core/windows/main/overlay/overlay_models.h"
#include "app/ui/main/window_peers.h"
#include "app/ui/shared/view.h"
#include "app/ui/tour/tour_layer.h"

#include <QtGui/QRegion>

#include <optional>

namespace halvet::windows::main {
class OverlayController;
}

namespace halvet::kit {
class Dialog;
class DialogLayer;
}  // namespace halvet::kit

namespace halvet::ui {

class TourLayer;

struct OverlayHostPeers {
    entity::Entity& window;  // its notifications; it owns the rest
    windows::main::OverlayController& overlays;
    TourLayerPeers tour;
};

class OverlayHost : public View {
public:
    OverlayHost(const OverlayHostPeers& peers, QWidget& frame);

    void sync() override;

protected:
    // The centred card and the spotlight follow the window's size.
    void resizeEvent(QResizeEvent* event) override;

public:
    kit::Dialog* error_dialog() const;
    kit::Dialog* idle_dialog() const;
    // The tour's layer: its spotlight, card or listening pill; none before the tour first showed something.
    TourLayer* tour_layer() const { return m_tour; }

private:
    // What the host covers of its frame, in the frame's coordinates.
    QRegion covered() const;
    // Repaints every widget of the frame under `uncovered`.
    void repaint_uncovered(const QRegion& uncovered);
    // Shows, updates or hides one dialog's layer.
    static void show(kit::DialogLayer& layer, const std::optional<windows::main::OverlayDialog>& model);

    WindowPeers<OverlayHostPeers> m_peers;
    TourLayer* m_tour = nullptr;
    kit::DialogLayer* m_error = nullptr;
    kit::DialogLayer* m_idle = nullptr;
};

}  // namespace halvet::ui
