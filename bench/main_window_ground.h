// What a benchmark's `MainWindow` is built on, for the ground's life: GlobalServices with channels that refuse to
// start, default preferences, the English UI and the consented fixture variable, so that no run reaches a real audio
// device or language model.
//
//   BenchDatabase database("main-window");
//   MainWindowGround ground;
//   auto* main = new MainWindow(&host, {.window = port, .ui_clock = &ui_clock});
#pragma once

#include "app/core/audio/consented_system_audio_fixture.h"
#include "app/core/i18n/i18n.h"
#include "app/core/testing/refusing_channel_seams.h"
#include "app/core/windows/main_window.h"
#include "app/core/windows/main_window_platform.h"

#include <memory>
#include <string>
#include <utility>

#include <stdlib.h>

namespace halvet::bench {

class MainWindowGround {
public:
    explicit MainWindowGround(AppPreferences prefs = AppPreferences::defaults()) {
        i18n::set_locale("en-US");
        ::setenv(std::string(consented_system_audio_fixture::kRequestVariable).c_str(), "", 1);
        entity::globals::set(GlobalServices{
            .app_state = std::make_shared<AppState>(make_channel_manager_factory(testing::refusing_channel_seams())),
            .prefs = std::make_shared<PreferencesStore>(std::move(prefs)),
            .updater = std::make_shared<Updater>()});
    }
    ~MainWindowGround() {
        entity::globals::remove<GlobalServices>();
        entity::globals::remove<ImportTarget>();
        ::unsetenv(std::string(consented_system_audio_fixture::kRequestVariable).c_str());
    }
    MainWindowGround(const MainWindowGround&) = delete;
    MainWindowGround& operator=(const MainWindowGround&) = delete;
};

// The preferences of a user past the tour: no tour card over the window.
inline AppPreferences past_tour_preferences() {
    AppPreferences prefs = AppPreferences::defaults();
    prefs.has_completed_tour_v2 = true;
    return prefs;
}

}  // namespace halvet::bench
