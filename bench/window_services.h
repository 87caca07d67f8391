// GlobalServices for benchmarks that build a main window: channels that refuse to start, default preferences, and the
// consented fixture variable set so that no language model is reached; removed again when the scope ends.
//
//   WindowServices services;   // before the first MainWindow
#pragma once

#include "app/core/audio/consented_system_audio_fixture.h"
#include "app/core/shell/global_services.h"
#include "app/core/testing/refusing_channel_seams.h"
#include "app/core/windows/main_window.h"

#include <memory>
#include <string>

#include <stdlib.h>

namespace halvet::bench {

class WindowServices {
public:
    WindowServices() {
        ::setenv(std::string(consented_system_audio_fixture::kRequestVariable).c_str(), "", 1);
        ui::globals::set(GlobalServices{
            .app_state = std::make_shared<AppState>(make_channel_manager_factory(testing::refusing_channel_seams())),
            .prefs = std::make_shared<PreferencesStore>(AppPreferences::defaults()),
            .updater = std::make_shared<Updater>()});
    }
    ~WindowServices() {
        ui::globals::remove<GlobalServices>();
        ui::globals::remove<ImportTarget>();
        ::unsetenv(std::string(consented_system_audio_fixture::kRequestVariable).c_str());
    }
    WindowServices(const WindowServices&) = delete;
    WindowServices& operator=(const WindowServices&) = delete;
};

}  // namespace halvet::bench
