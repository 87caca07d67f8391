// What the process asks of the main window that runs (the ImportTarget), or does without one: a control command goes
// to its control, a quit to its quit guard.
//
//   dispatch_control(import_target->window, std::move(command));   // "main window unavailable" once it is gone
//   quit_application();                                             // or a plain quit without a window
//
// Thread rule: UI thread only.
#pragma once

#include "app/core/entity/entity.h"
#include "app/core/services/control_commands.h"

namespace halvet {

class MainWindow;

// dispatch_control against the window behind `target`, or "main window unavailable" when it is gone.
void dispatch_control(entity::Weak<MainWindow> target, ControlCommand command);

// Quits through the main window's guard when one is open; otherwise ends the event loop at once.
void quit_application();

}  // namespace halvet
