/*
 * Turns the overlay models into widgets over the main frame and sends button presses back to the
 * overlay controller. sync does the whole job: it reads the models for the frame's current size,
 * updates the tour layer, repaints what the tour no longer covers, then fills, stacks and focuses
 * the two dialogs. The dialog layers are children of the frame, not of the host, so the host's
 * mask and visibility do not affect them.
 */
#include "app/ui/main/overlay/overlay_host.h"

#include "app/core/windows/main/overlay/overlay_controller.h"
#include "app/ui/kit/dialog.h"
#include "app/ui/kit/dialog_layer.h"
#include "app/ui/kit/style.h"
#include "app/ui/shared/element_id.h"
#include "app/ui/shared/icons.h"
#include "app/ui/tour/tour_layer.h"

#include <QtWidgets/QApplication>
#include <QtWidgets/QVBoxLayout>

namespace halvet::ui {

namespace {

using windows::main::OverlayDialog;

constexpr float kTitleIconSize = 15;

// The last button is the one the dialog suggests.
kit::DialogState dialog_state(const OverlayDialog& model) {
    kit::DialogState state{.title = model.title, .message = model.body};
    // With three buttons, i runs from 0 to 2 and only the last (2 + 1 == 3) becomes Primary; a
    // single button is Primary too.
    for (std::size_t i = 0; i < model.buttons.size(); ++i) {
        const windows::main::OverlayButton& button = model.buttons[i];
        state.buttons.push_back(
            {.id = button.id,
             .label = button.label,
             .variant = i + 1 == model.buttons.size() ? kit::Variant::Primary : kit::Variant::Secondary,
             .escape = button.id == model.escape_id});
    }
    return state;
}

}  // namespace

OverlayHost::OverlayHost(const OverlayHostPeers& peers, QWidget& frame) : View(&frame), m_peers(peers) {
    set_element_id(*this, "hv-overlays");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    for (kit::DialogLayer** layer : {&m_idle, &m_error}) {
        *layer = new kit::DialogLayer(&frame, static_cast<int>(windows::main::kOverlayCardWidth));
        // A press only informs the controller; the layer is hidden by a later sync, once the
        // models no longer hold the dialog.
        connect((*layer)->dialog(), &kit::Dialog::pressed, this, [this](const QString& id) {
            if (m_peers) {
                m_peers->overlays.press(id.toStdString());
            }
        });
    }
    set_element_id(*m_error, "hv-error-layer");
    set_element_id(*m_idle, "hv-idle-layer");
    set_element_id(*m_error->dialog(), "hv-error-dialog");
    set_element_id(*m_idle->dialog(), "hv-idle-dialog");
    // Hidden explicitly, so that showing the frame does not show the host along with it.
    hide();
    watch(&peers.window);
    sync();
}

void OverlayHost::sync() {
    if (!m_peers) {
        return;
    }
    // Runs before the models are read, so that they include whatever this step changes.
    m_peers->overlays.open_demo_step();
    const QWidget* frame = parentWidget();
    const windows::main::OverlayModels shown = m_peers->overlays.models(
        {.width = static_cast<double>(frame->width()), .height = static_cast<double>(frame->height())});
    // Most launches find the tour done: its layer is built the first time the tour has something to show.
    if (shown.tour.has_value() && m_tour == nullptr) {
        m_tour = new TourLayer(m_peers->tour, this);
        layout()->addWidget(m_tour);
    }
    const bool tour_shown = shown.tour.has_value() && m_tour->sync();
    // Taken before the visibility and the mask change. If the host covered x from 0 to 100 and now
    // covers 0 to 60, the strip from 60 to 100 is repainted; if it is now hidden, everything it
    // covered is.
    const QRegion covered_before = covered();
    setVisible(tour_shown);
    if (tour_shown) {
        setMask(m_tour->input_region());
        raise();
    }
    repaint_uncovered(covered_before - covered());
    // Priority order, bottom up: tour, idle-end dialog, error dialog. The topmost shown dialog takes the focus.
    show(*m_idle, shown.idle);
    show(*m_error, shown.error);
    // Raising the idle layer first and the error layer second puts the error on top, and both
    // above the host raised earlier.
    for (kit::DialogLayer* layer : {m_idle, m_error}) {
        if (layer->isVisible()) {
            layer->raise();
        }
    }
    kit::DialogLayer* top = m_error->isVisible() ? m_error : m_idle->isVisible() ? m_idle : nullptr;
    // Focus already inside the top layer stays where it is, so repeated syncs do not move it
    // between buttons. With no focus widget at all, the layer is opened again.
    if (top != nullptr && !top->isAncestorOf(QApplication::focusWidget())) {
        top->open();
    }
}

QRegion OverlayHost::covered() const {
    if (isHidden()) {
        return {};
    }
    // An empty mask means that none is set, so the whole rectangle counts.
    const QRegion own = mask().isEmpty() ? QRegion(rect()) : mask();
    return own.translated(pos());
}

// Qt repaints the parent where a shrinking mask uncovers it, but leaves out the parent's opaque children there (a
// scroll area's viewport): they would keep the dim the layer drew over them. Each widget under that part repaints it.
void OverlayHost::repaint_uncovered(const QRegion& uncovered) {
    QWidget* frame = parentWidget();
    if (uncovered.isEmpty() || frame == nullptr) {
        return;
    }
    frame->update(uncovered);
    for (QWidget* below : frame->findChildren<QWidget*>()) {
        // The host and its children are skipped, as are separate windows and hidden widgets.
        if (below == this || isAncestorOf(below) || below->isWindow() || !below->isVisible()) {
            continue;
        }
        // Moves the region into the widget's own coordinates and cuts it to its bounds: for a
        // widget at (40, 30), a region starting at (50, 50) starts at (10, 20).
        const QRegion own = uncovered.translated(-below->mapTo(frame, QPoint(0, 0))) & below->rect();
        if (!own.isEmpty()) {
            below->update(own);
        }
    }
}

kit::Dialog* OverlayHost::error_dialog() const {
    return m_error->dialog();
}

kit::Dialog* OverlayHost::idle_dialog() const {
    return m_idle->dialog();
}

void OverlayHost::resizeEvent(QResizeEvent* event) {
    View::resizeEvent(event);
    sync();
}

void OverlayHost::show(kit::DialogLayer& layer, const std::optional<OverlayDialog>& model) {
    if (!model) {
        layer.hide();
        return;
    }
    kit::Dialog& dialog = *layer.dialog();
    dialog.sync(dialog_state(*model));
    dialog.set_title_icon(icons::ic(model->icon, kTitleIconSize, kit::role({"popover.foreground", "foreground"})));
    if (!layer.isVisible()) {
        layer.open();
    }
}

}  // namespace halvet::ui
