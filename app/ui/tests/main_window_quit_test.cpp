// The main window as start-up builds it: the Quit action reaches the window's quit guard. A child run on the test X
// server saves a screenshot of the window for review.
#include "app/core/shell/global_services.h"
#include "app/core/shell/preferences.h"
#include "app/core/windows/main_window.h"
#include "app/core/windows/quit_guard.h"
#include "app/ui/menus.h"
#include "app/ui/shared/actions.h"
#include "app/ui/startup_host.h"
#include "app/ui/tests/fake_screens.h"
#include "app/ui/tests/main_window_ground.h"

#include <QtCore/QTemporaryDir>
#include <QtGui/QGuiApplication>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace halvet::ui {
namespace {

// Opens the main window through StartupHost on a temporary data folder and a fake 1920 by 1080
// screen. SetUp prepares the ground and preferences first; a test then calls open_main_window
// before it touches m_window or m_main. The screenshot takes two tests: one launches the child
// suite by name, and the child writes the image only when this variable is set.
constexpr const char* kQuitShotOut = "HALVET_QUIT_SHOT_OUT";
constexpr const char* kQuitShotFile = "main-window-tick.png";

class QuitFromTheMainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_data.isValid());
        testing::set_up_main_window_ground(m_data.path());
        // The save callback reports success without writing anything, so no preference change
        // reaches a file through this store.
        global_services::get().prefs = std::make_shared<PreferencesStore>(
            AppPreferences::defaults(),
            PreferencesStore::Options{.save = [](const AppPreferences&) -> Result<Ok> { return Ok{}; }});
    }

    void TearDown() override { testing::tear_down_main_window_ground(); }

    void open_main_window() {
        ASSERT_TRUE(m_host.open_main_window(std::nullopt));
        m_window = m_host.main_window();
        m_main = m_window->findChild<MainWindow*>();
        ASSERT_NE(m_main, nullptr);
    }

    QTemporaryDir m_data;
    testing::FakeScreens m_screens{{ScreenFrames{QRectF(0, 0, 1920, 1080), QRectF(0, 0, 1920, 1080)}}};
    // Declared after m_screens because it is constructed from it; members are destroyed in reverse
    // order, so the host goes first.
    StartupHost m_host{*static_cast<QApplication*>(QCoreApplication::instance()), m_screens};
    QMainWindow* m_window = nullptr;
    MainWindow* m_main = nullptr;
};

TEST_F(QuitFromTheMainWindowTest, TheQuitActionGoesThroughTheWindowsGuard) {
    open_main_window();
    menus::install(*static_cast<QApplication*>(QCoreApplication::instance()), *global_services::get().prefs);
    EXPECT_FALSE(m_main->quit_guard().quitting());

    ASSERT_TRUE(action_registry().dispatch(menus::action::kQuit));
    // Polls for at most 100 waits of 10 ms, about a second, and stops early once the guard is
    // quitting. qWait keeps the event loop running meanwhile.
    for (int i = 0; i < 100 && !m_main->quit_guard().quitting(); ++i) {
        QTest::qWait(10);
    }
    EXPECT_TRUE(m_main->quit_guard().quitting());
}

TEST(QuitFromTheMainWindowShot, SavesTheWindowOnTheTestXServer) {
    ASSERT_NO_FATAL_FAILURE(
        testing::shoot_main_window_in_child("QuitFromTheMainWindowChild.*", kQuitShotOut, kQuitShotFile));
}

// Adds nothing to the fixture; the separate suite name lets the launcher's filter pick out this
// test alone.
class QuitFromTheMainWindowChild : public QuitFromTheMainWindowTest {};

TEST_F(QuitFromTheMainWindowChild, WritesTheShot) {
    const char* out = std::getenv(kQuitShotOut);
    if (out == nullptr || QGuiApplication::platformName() != "xcb") {
        GTEST_SKIP() << "runs as the child of QuitFromTheMainWindowShot";
    }
    open_main_window();
    // In the application's theme, as start-up applies it.
    m_host.load_all_themes();
    m_host.apply_theme(preferences::load());
    // The window must be exposed and its pending events handled before the capture.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window));
    QApplication::processEvents();
    ASSERT_NO_FATAL_FAILURE(testing::save_screen_shot(out, kQuitShotFile));
}

}  // namespace
}  // namespace halvet::ui
