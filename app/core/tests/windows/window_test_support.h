// A `MainWindow` built as the application builds it, over a meeting database in a fresh temporary folder: channels
// that refuse to start, default preferences, the English UI and the consented fixture variable set, so that no test
// reaches a real audio device or language model.
//
//   class MyTest : public test::MainWindowTest {};
//   TEST_F(MyTest, X) { main->list().mark_selected("7"); ... }
//   class Built : public test::MainWindowServicesTest {};   // builds its own windows, on its own platform
#pragma once

#include "app/core/audio/consented_system_audio_fixture.h"
#include "app/core/i18n/i18n.h"
#include "app/core/testing/refusing_channel_seams.h"
#include "app/core/tests/store/test_support.h"
#include "app/core/windows/main/list/session_list_controller.h"
#include "app/core/windows/main_window.h"
#include "app/core/windows/main_window_platform.h"

#include <QtCore/QObject>

#include <memory>
#include <string>
#include <utility>

#include <stdlib.h>

namespace halvet::test {

// What a `MainWindow` is built on: the store, the English UI, the fixture variable and GlobalServices.
class MainWindowServicesTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        i18n::set_locale("en-US");
        ::setenv(std::string(consented_system_audio_fixture::kRequestVariable).c_str(), "", 1);
        set_services(AppPreferences::defaults());
    }
    void TearDown() override {
        ::unsetenv(std::string(consented_system_audio_fixture::kRequestVariable).c_str());
        entity::globals::remove<GlobalServices>();
        entity::globals::remove<ImportTarget>();
        StoreTest::TearDown();
    }

    // GlobalServices with channels that refuse to start and these preferences; read by the next window built.
    static void set_services(AppPreferences prefs) {
        entity::globals::set(GlobalServices{
            .app_state = std::make_shared<AppState>(make_channel_manager_factory(testing::refusing_channel_seams())),
            .prefs = std::make_shared<PreferencesStore>(std::move(prefs)),
            .updater = std::make_shared<Updater>()});
    }
};

class MainWindowTest : public MainWindowServicesTest {
protected:
    void SetUp() override {
        MainWindowServicesTest::SetUp();
        main = new MainWindow(&host);
    }

    QObject host;
    MainWindow* main = nullptr;  // owned by `host`
};

}  // namespace halvet::test
