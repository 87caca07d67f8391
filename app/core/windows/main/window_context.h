// What every area of the main window is built with: the application's services and channels, the clocks, the data
// folder's environment, the database opener, the platform window and the window's own notify, plus the ports the
// window implements for the areas that write into another's state.
//
//   SomeController area(window.context());      // reads ctx.services.prefs, opens ctx.open_db(), calls ctx.notify()
//
// Thread rule: UI thread only; it lives as long as its `MainWindow`.
#pragma once

#include "app/core/channel/channel_manager.h"
#include "app/core/entity/ui_clock.h"
#include "app/core/live/live_seams.h"
#include "app/core/shell/global_services.h"
#include "app/core/store/sqlite.h"
#include "app/core/support/app_paths.h"
#include "app/core/windows/main/window_port.h"
#include "base/clock.h"
#include "base/result.h"

#include <functional>

namespace halvet::windows::main {

struct MainWindowContext {
    GlobalServices services;
    ChannelManager& system_channel;
    ChannelManager& mic_channel;
    entity::UiClock& ui_clock;
    const clock::Clock& clock;
    app_paths::Environment env;
    std::function<Result<db::Connection>()> open_db;
    WindowPort& window;
    std::function<void()> notify;
    // The ports the window implements: the live meeting's view of the list and detail state, and the saved meetings.
    LiveWindowPort& live_window;
    SavedMeetingsPort& saved_meetings;
};

}  // namespace halvet::windows::main
