// What a main window built by StartupHost needs in a test: the store in a temporary data folder, the English UI and
// channels that refuse to start, so that no test reaches a real audio device; a host whose timers run on a test clock.
//
//   set_up_main_window_ground(m_data.path());   // before StartupHost::open_main_window
//   ManualClockHost host(application, screens, manual_clock);
//   tear_down_main_window_ground();
//   ASSERT_NO_FATAL_FAILURE(shoot_main_window_in_child("ShotChild.*", "HALVET_SHOT_OUT", "shot.png"));
#pragma once

#include "app/core/i18n/i18n.h"
#include "app/core/live/live_session_controller.h"
#include "app/core/shell/global_services.h"
#include "app/core/shell/preferences.h"
#include "app/core/shell/preferences_store.h"
#include "app/core/shell/secrets.h"
#include "app/core/store/db.h"
#include "app/core/testing/refusing_channel_seams.h"
#include "app/core/testing/state_setup.h"
#include "app/core/windows/main/list/session_list_controller.h"
#include "app/core/windows/main_window.h"
#include "app/ui/kit/root_view.h"
#include "app/ui/menus.h"
#include "app/ui/shared/theme.h"
#include "app/ui/startup_host.h"
#include "app/ui/tests/test_display.h"

#include <QtCore/QFile>
#include <QtCore/QString>
#include <QtGui/QImage>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvet::ui::testing {

// The environment whose data folder is `dir`, with no user database folder.
inline app_paths::Environment data_home(const QString& dir) {
    return app_paths::Environment{
        .variable =
            [dir = dir.toStdString()](std::string_view name) {
                return name == "XDG_DATA_HOME" ? std::optional<std::string>(dir) : std::nullopt;
            },
        .user_db_home = [] { return std::optional<std::string>(); },
    };
}

// Preferences and secrets in `data_dir`, the UI locale detected as English; undone by tear_down_settings.
inline void set_up_settings_in(const QString& data_dir) {
    preferences::configure(
        {.files = {.env = data_home(data_dir)}, .detect_locale = [] { return i18n::UiLocale::EnUs; }});
    secrets::configure({.env = data_home(data_dir)});
}

inline void tear_down_settings() {
    secrets::configure({});
    preferences::configure({});
}

inline void use_prefs_with_tour_done();

// A window test's ground; its window starts no onboarding tour (a test of the tour installs preferences of its own).
inline void set_up_main_window_ground(const QString& data_dir) {
    i18n::set_locale("en-US");
    db::configure({.env = data_home(data_dir)});
    // Keys an earlier test stored must not reach this window (the tour asks for one when none is stored).
    secrets::configure({.env = data_home(data_dir)});
    entity::globals::set(GlobalServices{.app_state = std::make_shared<AppState>(
                                            make_channel_manager_factory(halvet::testing::refusing_channel_seams())),
                                        .updater = std::make_shared<Updater>()});
    use_prefs_with_tour_done();
}

// A main window screenshot taken by the child run `filter` on the test X server, as `file` under the build folder's
// main-window-shots; skips without a test X server. Call with ASSERT_NO_FATAL_FAILURE.
inline void shoot_main_window_in_child(const QString& filter, const char* out_variable, const QString& file) {
    const char* display = test_display();
    if (display == nullptr) {
        GTEST_SKIP() << "no test X server (run under scripts/with-test-services.sh)";
    }
    expect_shot_from_child(display, filter, out_variable, file);
}

// The dark twin of a shot's file name: "toolbar.png" -> "toolbar-dark.png".
inline QString dark_shot_name(const QString& file) {
    return QString(file).replace(QStringLiteral(".png"), QStringLiteral("-dark.png"));
}

// As shoot_main_window_in_child, and the child's dark shot of the same view is there too.
inline void shoot_main_window_in_child_in_both_themes(const QString& filter, const char* out_variable,
                                                      const QString& file) {
    const QString dark = QString::fromStdString((halvet::testing::binary_dir() / "main-window-shots").string()) + "/" +
                         dark_shot_name(file);
    QFile::remove(dark);
    ASSERT_NO_FATAL_FAILURE(shoot_main_window_in_child(filter, out_variable, file));
    if (test_display() != nullptr) {
        EXPECT_FALSE(QImage(dark).isNull()) << dark.toStdString();
    }
}

// The application menus over the stored preferences, as start-up installs them; once per process.
inline void install_app_menus() {
    if (menus::preferences_store() != nullptr) {
        return;
    }
    entity::globals::update<GlobalServices>([](GlobalServices& services) {
        if (!services.prefs) {
            services.prefs = std::make_shared<PreferencesStore>(preferences::load());
        }
    });
    menus::install(*static_cast<QApplication*>(QCoreApplication::instance()), *global_services::get().prefs);
}

// The window switched to the dark appearance the way the View menu's choice does it, then shot as the dark twin of
// `file`.
inline void save_dark_screen_shot(const char* out_dir, const QString& file) {
    auto& app = *static_cast<QApplication*>(QCoreApplication::instance());
    install_app_menus();
    menus::set_appearance(AppearanceMode::Dark, app);
    ASSERT_TRUE(windows::theme::active_theme().dark_mode);
    // Rebuilt content lays out level by level, each level posting the next one's request.
    for (int round = 0; round < 8; ++round) {
        QApplication::processEvents();
    }
    ASSERT_NO_FATAL_FAILURE(save_screen_shot(out_dir, dark_shot_name(file)));
}

// The clock outlives the host: the window's timers cancel on it as the window goes.
class ManualClockHost : public StartupHost {
public:
    ManualClockHost(QApplication& application, const Screens& screens, entity::UiClock& clock)
        : StartupHost(application, screens), m_clock(clock) {}
    entity::UiClock& clock() override { return m_clock; }

private:
    entity::UiClock& m_clock;
};

// The texts of the toasts the root shows, oldest first.
inline std::vector<std::string> toast_texts(const kit::RootView& root) {
    std::vector<std::string> texts;
    for (const auto& entry : root.notifications().entries()) {
        texts.push_back(entry.notification.text);
    }
    return texts;
}

// The stored preferences with the onboarding tour done, in a store that saves nowhere: a window built on them starts
// no tour, so its keys and new-meeting choices act.
inline void use_prefs_with_tour_done() {
    AppPreferences prefs = preferences::load();
    prefs.has_completed_tour_v2 = true;
    entity::globals::update<GlobalServices>([&](GlobalServices& s) {
        s.prefs = std::make_shared<PreferencesStore>(
            std::move(prefs),
            PreferencesStore::Options{.save = [](const AppPreferences&) -> Result<Ok> { return Ok{}; }});
    });
}

// A recording meeting "live-1" ("Weekly sync") as the live session lists it: first in the list and, with `select`,
// the one the centre shows. The caller notifies.
inline void begin_live_meeting(MainWindow& main, bool select = true) {
    LiveSessionState& live = halvet::testing::set_up(main.live());
    live.listening = true;
    live.live_session = Session{.id = "live-1", .title = "Weekly sync"};
    main.list().put_live_row(SessionListItem{.id = "live-1", .title = "Weekly sync", .live = true});
    if (select) {
        main.list().mark_selected("live-1");
    }
}

inline void tear_down_main_window_ground() {
    entity::globals::remove<GlobalServices>();
    entity::globals::remove<ImportTarget>();
    db::configure({});
    secrets::configure({});
}

}  // namespace halvet::ui::testing
