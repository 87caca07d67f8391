// A benchmark's main window in a plain host window, as the application builds it: the root view, the window state
// and, once asked for, its view shown at 1,360 x 860. Built on a `MainWindowGround`.
//
//   MainWindowHost host(clock);
//   fill(host.main->list().state());
//   ui::MainWindowView* view = host.show_view();
#pragma once

#include "app/core/live/live_session_controller.h"
#include "app/core/testing/fake_window_port.h"
#include "app/core/testing/state_setup.h"
#include "app/core/windows/main/list/session_list_controller.h"
#include "app/core/windows/main_window.h"
#include "app/core/windows/main_window_platform.h"
#include "app/ui/kit/root_view.h"
#include "app/ui/main/frame/main_window_view.h"

#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidget>

#include <memory>

namespace halvet::bench {

struct MainWindowHost {
    explicit MainWindowHost(entity::UiClock& clock) {
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        root = new kit::RootView(&window);
        layout->addWidget(root);
        main = new MainWindow(&window, {.window = std::make_shared<testing::FakeWindowPort>(), .ui_clock = &clock});
    }

    ui::MainWindowView* show_view() {
        auto* view = new ui::MainWindowView(*main, *root);
        root->set_content(view);
        window.resize(1360, 860);
        window.show();
        return view;
    }

    QWidget window;
    kit::RootView* root = nullptr;
    MainWindow* main = nullptr;
};

// A meeting records and is on view: listed first in the session list and selected.
inline void view_live_meeting(MainWindow& main) {
    LiveSessionState& live = halvet::testing::set_up(main.live());
    live.listening = true;
    live.active_time_ms = 65'000;
    live.live_session = Session{.id = "live", .title = "Weekly sync"};
    SessionListItem row;
    row.id = "live";
    row.title = "Weekly sync";
    row.live = true;
    main.list().put_live_row(row);
    main.list().mark_selected("live");
}

}  // namespace halvet::bench
