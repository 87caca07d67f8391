/*
 * Keeps the tour's bounds map up to date with where target widgets are. Each recorder filters the
 * events of its widget and the ancestors up to the window, and a show, move or resize leads to
 * record_now(), which writes to the map its source callback returns. The wrap() functions supply
 * callbacks for a known window or for the current import target, and record_all() triggers the
 * same write without an event.
 */
#include "app/ui/tour/tour_target_recorder.h"

#include "app/core/entity/globals.h"
#include "app/core/tour/tour_controller.h"
#include "app/core/windows/main_window.h"

#include <QtCore/QEvent>

#include <array>
#include <utility>

namespace halvet::ui {

namespace {

MainWindow* tour_import_target() {
    const ImportTarget* target = entity::globals::try_get<ImportTarget>();
    return target != nullptr ? target->window.upgrade() : nullptr;
}

}  // namespace

// The target is the QObject parent, so the recorder is deleted with it and callers need not keep
// the returned pointer.
TourTargetRecorder::TourTargetRecorder(QWidget& target, halvet::tour::TourTarget which, BoundsSource bounds,
                                       std::function<void()> repaint)
    : QObject(&target), m_target(&target), m_which(which), m_bounds(std::move(bounds)), m_repaint(std::move(repaint)) {
    watch_chain();
}

void TourTargetRecorder::watch_chain() {
    for (QWidget* w = m_target; w != nullptr; w = w->parentWidget()) {
        // Qt does not call a filter twice when it is installed again on the same object, so
        // running this after a parent change is harmless for ancestors both chains share.
        w->installEventFilter(this);
        if (w->isWindow()) {
            break;
        }
    }
}

void TourTargetRecorder::record_now() {
    if (!m_target || !m_bounds || !m_target->isVisible()) {
        return;
    }
    // The map is fetched at each call instead of being kept, so a recorder made before a tour
    // starts writes to that tour's map later.
    const std::shared_ptr<halvet::tour::TourBoundsMap> map = m_bounds();
    if (!map) {
        return;
    }
    const QWidget* window = m_target->window();
    const QPoint origin = m_target->mapTo(window, QPoint(0, 0));
    const std::array<halvet::tour::TourRect, 1> painted = {
        halvet::tour::TourRect{static_cast<double>(origin.x()), static_cast<double>(origin.y()),
                               static_cast<double>(m_target->width()), static_cast<double>(m_target->height())}};
    // The repaint follows only a changed entry. Without that test, a redraw that records again
    // would ask for yet another redraw.
    if (halvet::tour::record_bounds(*map, m_which, painted) && m_repaint) {
        m_repaint();
    }
}

bool TourTargetRecorder::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::Show:
        case QEvent::Move:
        case QEvent::Resize:
            record_now();
            break;
        case QEvent::ParentChange:
            // Moved into another container: watch the new chain.
            if (watched == m_target) {
                watch_chain();
                record_now();
            }
            break;
        default:
            break;
    }
    // The base returns false, so the watched widget still receives the event.
    return QObject::eventFilter(watched, event);
}

namespace tour {

TourTargetRecorder* wrap(QWidget& widget, halvet::tour::TourTarget which, entity::Entity& window,
                         const halvet::tour::TourController& tour) {
    // The tour is held by reference and belongs to the window, so both callbacks test this pointer
    // before they use anything of either.
    QPointer<entity::Entity> main(&window);
    return new TourTargetRecorder(
        widget, which,
        [main, &tour]() -> std::shared_ptr<halvet::tour::TourBoundsMap> {
            const halvet::tour::TourState* state = main ? tour.state() : nullptr;
            return state != nullptr ? state->bounds : nullptr;
        },
        [main] {
            if (main) {
                main->notify();
            }
        });
}

// The window is looked up at each event, so the recorder follows whichever window is the import
// target then and does nothing when there is none.
TourTargetRecorder* wrap(QWidget& widget, halvet::tour::TourTarget which) {
    return new TourTargetRecorder(
        widget, which,
        []() -> std::shared_ptr<halvet::tour::TourBoundsMap> {
            MainWindow* main = tour_import_target();
            const halvet::tour::TourState* state = main != nullptr ? main->tour().state() : nullptr;
            return state != nullptr ? state->bounds : nullptr;
        },
        [] {
            if (MainWindow* main = tour_import_target()) {
                main->notify();
            }
        });
}

void record_all(QObject& root) {
    // The search covers all descendants, hidden ones too; record_now() drops those that are not
    // visible.
    for (TourTargetRecorder* recorder : root.findChildren<TourTargetRecorder*>()) {
        recorder->record_now();
    }
}

}  // namespace tour

}  // namespace halvet::ui
