/*
 * Creates two small title-bar widgets as children of the given parent; the dot takes the live
 * accent once, when it is built, and does not follow a later change.
 */
#include "app/ui/hud/recording_controls_slot.h"

#include "app/core/windows/main_window.h"
#include "app/ui/detail/attributed_text.h"

#include <QtWidgets/QLabel>

namespace halvet::ui {

QWidget* recording_status_in(MainWindow& window, QWidget* parent) {
    auto* dot = new QLabel(QStringLiteral("\u25CF"), parent);
    dot->setStyleSheet(QString("color: %1;").arg(packed_colour(window.config().live_accent).name()));
    return dot;
}

QWidget* record_mute_control_in(MainWindow& /*window*/, QWidget* parent) {
    auto* box = new QWidget(parent);
    box->setFixedSize(0, 0);
    return box;
}

}  // namespace halvet::ui
