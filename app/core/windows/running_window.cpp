/*
 * Routes a process-wide control command or quit to the running main window, resolving its weak
 * handle at the moment of the call.
 */
#include "app/core/windows/running_window.h"

#include "app/core/entity/globals.h"
#include "app/core/windows/main_window.h"
#include "app/core/windows/quit_guard.h"

#include <utility>

namespace halvet {

void dispatch_control(entity::Weak<MainWindow> target, ControlCommand command) {
    MainWindow* window = target.upgrade();
    dispatch_control(window != nullptr ? &window->control() : nullptr, std::move(command));
}

void quit_application() {
    if (auto* target = entity::globals::try_get<ImportTarget>()) {
        if (MainWindow* window = target->window.upgrade()) {
            window->quit_guard().request_quit();
            return;
        }
    }
    // Reached both with no ImportTarget registered and with one whose window is gone.
    end_event_loop();
}

}  // namespace halvet
