// UI thread only. The tour's spotlight targets: an event filter on a widget (and the widgets it sits in) that stores
// the widget's bounds in the window's coordinates in the running tour's bounds map when it is shown, moved or resized,
// and asks the window to redraw only when the stored bounds changed.
//
//   tour::wrap(*settings_button, halvet::tour::TourTarget::Settings, main_window, main_window.tour());   // lives as
//   long as the button auto* r = new TourTargetRecorder(*widget, target, [] { return bounds_map; }, [] { ++repaints;
//   }); r->record_now();                                                          // a new tour: report at once
#pragma once

#include "app/core/entity/entity.h"
#include "app/core/tour/tour_state.h"
#include "app/core/windows/main_window_fwd.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>

namespace halvet::ui {

class TourTargetRecorder : public QObject {
    Q_OBJECT
public:
    // The running tour's map (none: no tour) and the window's redraw.
    using BoundsSource = std::function<std::shared_ptr<halvet::tour::TourBoundsMap>()>;

    TourTargetRecorder(QWidget& target, halvet::tour::TourTarget which, BoundsSource bounds,
                       std::function<void()> repaint);

    halvet::tour::TourTarget target() const { return m_which; }
    // Stores the widget's bounds now, when it is visible in its window.
    void record_now();

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Watches the widget and every widget between it and its window: any of them moving moves it.
    void watch_chain();

    QPointer<QWidget> m_target;
    halvet::tour::TourTarget m_which;
    BoundsSource m_bounds;
    std::function<void()> m_repaint;
};

namespace tour {

// Records `widget` as the spotlight target `which` of the running tour of `tour`, which `window` owns and redraws
// from; the recorder is the widget's child.
TourTargetRecorder* wrap(QWidget& widget, halvet::tour::TourTarget which, entity::Entity& window,
                         const halvet::tour::TourController& tour);
// The same for the main window that is the ImportTarget when the widget moves (views built without the window).
TourTargetRecorder* wrap(QWidget& widget, halvet::tour::TourTarget which);

// Every recorder under `root` stores its bounds now (a tour started after its targets were laid out).
void record_all(QObject& root);

}  // namespace tour

}  // namespace halvet::ui
