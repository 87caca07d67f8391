// What a main window is built on besides GlobalServices; every part has a default, so tests replace only the parts
// they drive.
//
//   new MainWindow(window, MainWindowPlatform{.window = port, .ui_clock = &clock});
//
// Thread rule: UI thread only (construction).
#pragma once

#include "app/core/entity/ui_clock.h"
#include "app/core/platform/audio_system.h"
#include "app/core/recording/player_controller.h"
#include "app/core/store/sqlite.h"
#include "app/core/support/app_paths.h"
#include "app/core/tour/tour_controller.h"
#include "app/core/windows/main/frame/settings_opener.h"
#include "app/core/windows/main/login_gate.h"
#include "app/core/windows/main/window_port.h"
#include "base/clock.h"
#include "base/result.h"
#include "base/rt/runtime.h"

#include <functional>
#include <memory>
#include <optional>

namespace halvet {

struct MainWindowPlatform {
    // Answers the default input's volume; none without it.
    std::shared_ptr<platform::AudioSystem> audio_system;
    // The platform window; none: a window without one (never active, counted visible).
    std::shared_ptr<windows::main::WindowPort> window;
    entity::UiClock* ui_clock = nullptr;              // nullptr: entity::system_ui_clock()
    const clock::Clock* clock = nullptr;              // nullptr: clock::current()
    std::function<Result<db::Connection>()> open_db;  // empty: db::open
    std::optional<app_paths::Environment> env;        // none: the store's environment
    std::function<void()> quit;                       // empty: end_event_loop
    rt::Runtime* runtime = nullptr;                   // the tick's volume reads; nullptr: the shared runtime
    // Raises or builds the settings window; none: a window without one (settings requests do nothing).
    std::shared_ptr<windows::main::SettingsWindows> settings;
    // The sign-in gate's account, secret store and browser; none: the cloud account, the stored secrets, the desktop.
    std::optional<windows::main::LoginGateServices> login;
    // The full-record player's sound server and stream start; none: PlayerServices::standard().
    std::optional<PlayerServices> player;
    // The onboarding tour's work (demo preparation, probe, keys, sign-in, driver); none: TourServices::standard()
    // over GlobalServices, with the window's UI clock and runtime.
    std::optional<tour::TourServices> tour;
};

}  // namespace halvet
