// UI thread only. The main window's fourteen own actions, handled on its root element ("hv-shell"): menus, key
// bindings and control commands dispatched inside the window reach the window's actions, which test each guard.
//
//   install_window_action_handlers(*shell_view, main_window);   // the handlers end with the shell
#pragma once

class QWidget;

namespace halvet {
class MainWindow;
}

namespace halvet::ui {

void install_window_action_handlers(QWidget& shell, MainWindow& window);

}  // namespace halvet::ui
