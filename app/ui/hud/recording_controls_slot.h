// UI thread only. The caption window's title bar holds the toolbar's recording pill and microphone control; until
// those widgets are in this build, each place holds a plain stand-in: a dot in the live accent for the pill, an empty
// box for the microphone control.
//
//   QWidget* pill = recording_status_in(window, title_bar);
//   QWidget* mic = record_mute_control_in(window, title_bar);   // hidden by the view while paused
#pragma once

#include <QtWidgets/QWidget>

namespace halvet {
class MainWindow;
}

namespace halvet::ui {

QWidget* recording_status_in(MainWindow& window, QWidget* parent);
QWidget* record_mute_control_in(MainWindow& window, QWidget* parent);

}  // namespace halvet::ui
