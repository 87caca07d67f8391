// UI thread only. The main window's overlays over its frame: the tour layer while the tour shows something (its
// input region is the host's mask, so a spotlight lets clicks through), and above it the idle-end dialog and then the
// error dialog, modal kit dialogs 380 wide shown exactly while the window's overlay models hold them. The newest modal
// dialog takes the input, so the error dialog is opened last. Each frame also runs the tour's open-demo step.
//
//   auto* overlays = new OverlayHost(main_window, *frame_view);   // "hv-overlays"; the frame keeps its geometry
#pragma once

#include "app/core/windows/main/overlay/overlay_models.h"
#include "app/ui/view.h"

#include <QtCore/QPointer>

#include <optional>

namespace halvet {
class MainWindow;
}

namespace halvet::kit {
class Dialog;
}

namespace halvet::ui {

class TourLayer;

class OverlayHost : public View {
public:
    OverlayHost(MainWindow& window, QWidget& frame);

    void sync() override;

protected:
    // The centred card and the spotlight follow the window's size.
    void resizeEvent(QResizeEvent* event) override;

public:
    kit::Dialog* error_dialog() const { return m_error; }
    kit::Dialog* idle_dialog() const { return m_idle; }
    // The tour's layer: its spotlight, card or listening pill.
    TourLayer* tour_layer() const { return m_tour; }

private:
    // Shows, updates or hides one dialog; true when it was opened by this call.
    bool show(kit::Dialog& dialog, const std::optional<windows::main::OverlayDialog>& model);

    QPointer<MainWindow> m_window;
    TourLayer* m_tour = nullptr;
    kit::Dialog* m_error = nullptr;
    kit::Dialog* m_idle = nullptr;
};

}  // namespace halvet::ui
