// UI thread only. The caption window's display menu, built afresh at each opening from the window's display state:
// group titles, the value rows with "icons/check.svg" only on checked rows, a separator after the priority group.
// A row closes the menu and then acts on the window: the priority through `choose_priority`, the size through
// `set_font_scale`.
//
//   QWidget* content = build_display_menu(window.hud(), window_height, [&] { popover->close_popover(); });
#pragma once

#include <QtWidgets/QWidget>

#include <functional>

namespace halvet::windows::hud {
class HudController;
}

namespace halvet::ui {

// Rows "hv-hud-menu-priority-{0,1}" and "hv-hud-menu-size-{0,1,2}"; at most `menu_height_limit` of the height high.
QWidget* build_display_menu(windows::hud::HudController& hud, int window_height, std::function<void()> close);

}  // namespace halvet::ui
