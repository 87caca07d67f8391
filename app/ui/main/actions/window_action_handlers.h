// UI thread only. The main window's fourteen own actions, handled on its root element ("hv-shell"): menus, key
// bindings and control commands dispatched inside the window reach the window's actions, which test each guard.
//
//   install_window_action_handlers(*shell_view, main_window, main_window.commands().actions());
#pragma once

#include "app/core/entity/entity.h"

class QWidget;

namespace halvet::windows::main {
class WindowActions;
}

namespace halvet::ui {

// `window` owns `actions`: the handlers do nothing once it is gone.
void install_window_action_handlers(QWidget& shell, entity::Entity& window, windows::main::WindowActions& actions);

}  // namespace halvet::ui
