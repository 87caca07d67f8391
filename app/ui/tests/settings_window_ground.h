// The settings window reached as the user reaches it: the Settings action of the StartupHost-built main window.
//
//   class MyTest : public testing::SettingsWindowGround {};
//   TEST_F(MyTest, X) { SettingsWindow* settings = open_by_action(); settle(); }
#pragma once

#include "app/ui/settings/settings_window.h"
#include "app/ui/shared/actions.h"
#include "app/ui/shared/element_id.h"
#include "app/ui/tests/built_window_test.h"

namespace halvet::ui::testing {

class SettingsWindowGround : public BuiltWindowTest {
protected:
    // The Settings action from the main window, as the menu item and Ctrl+, send it.
    SettingsWindow* open_by_action() {
        EXPECT_TRUE(
            action_registry().dispatch(menus::action::kOpenSettings, find_element<QWidget>(*m_window, "hv-shell")));
        QApplication::processEvents();
        QObject* window = global_services::get().settings_window.data();
        return window == nullptr ? nullptr : window->findChild<SettingsWindow*>();
    }

    static void settle() {
        for (int i = 0; i < 5; ++i) {
            QApplication::processEvents();
        }
    }
};

}  // namespace halvet::ui::testing
