// What a main window built by StartupHost needs in a test: the store in a temporary data folder, the English UI and
// channels that refuse to start, so that no test reaches a real audio device.
//
//   set_up_main_window_ground(m_data.path());   // before StartupHost::open_main_window
//   tear_down_main_window_ground();
//   ASSERT_NO_FATAL_FAILURE(shoot_main_window_in_child("ShotChild.*", "HALVET_SHOT_OUT", "shot.png"));
#pragma once

#include "app/core/i18n/i18n.h"
#include "app/core/shell/global_services.h"
#include "app/core/store/db.h"
#include "app/core/testing/refusing_channel_seams.h"
#include "app/core/windows/main_window.h"
#include "app/ui/tests/test_display.h"
#include "testing/test_paths.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QString>
#include <QtGui/QImage>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace halvet::ui::testing {

inline void set_up_main_window_ground(const QString& data_dir) {
    i18n::set_locale("en-US");
    db::configure({.env = app_paths::Environment{
                       .variable =
                           [dir = data_dir.toStdString()](std::string_view name) {
                               return name == "XDG_DATA_HOME" ? std::optional<std::string>(dir) : std::nullopt;
                           },
                       .user_db_home = [] { return std::optional<std::string>(); },
                   }});
    ui::globals::set(GlobalServices{.app_state = std::make_shared<AppState>(
                                        make_channel_manager_factory(halvet::testing::refusing_channel_seams())),
                                    .updater = std::make_shared<Updater>()});
}

// A main window screenshot taken by the child run `filter` on the test X server, as `file` under the build folder's
// main-window-shots; skips without a test X server. Call with ASSERT_NO_FATAL_FAILURE.
inline void shoot_main_window_in_child(const QString& filter, const char* out_variable, const QString& file) {
    const char* display = test_display();
    if (display == nullptr) {
        GTEST_SKIP() << "no test X server (run under scripts/with-test-services.sh)";
    }
    const QString out = QString::fromStdString((halvet::testing::binary_dir() / "main-window-shots").string());
    ASSERT_TRUE(QDir().mkpath(out));
    QFile::remove(out + "/" + file);
    const auto run = run_on_test_display(display, filter, out_variable, out);
    ASSERT_TRUE(run.finished) << "the screenshot run did not end";
    ASSERT_EQ(run.exit_code, 0) << run.output.toStdString();
    ASSERT_TRUE(run.passed_one()) << "the screenshot run was skipped";
    const QImage image(out + "/" + file);
    ASSERT_FALSE(image.isNull());
    EXPECT_GE(image.width(), 800);
}

inline void tear_down_main_window_ground() {
    ui::globals::remove<GlobalServices>();
    ui::globals::remove<ImportTarget>();
    db::configure({});
}

}  // namespace halvet::ui::testing
