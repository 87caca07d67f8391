// The main window opened as start-up opens it, on a temporary data folder: the meeting it shows, its platform
// window port, and one screenshot on the test X server for review.
#include "app/core/i18n/i18n.h"
#include "app/core/live/live_session_controller.h"
#include "app/core/live/window_sessions.h"
#include "app/core/store/sessions.h"
#include "app/core/testing/state_setup.h"
#include "app/core/windows/main/frame/frame_controller.h"
#include "app/core/windows/main/list/session_list_controller.h"
#include "app/core/windows/main/mock.h"
#include "app/core/windows/main/window_port.h"
#include "app/core/windows/main/window_start.h"
#include "app/core/windows/main_window.h"
#include "app/ui/main/main_window_port.h"
#include "app/ui/shared/element_id.h"
#include "app/ui/startup_host.h"
#include "app/ui/tests/fake_screens.h"
#include "app/ui/tests/main_window_ground.h"
#include "app/ui/tests/test_display.h"
#include "testing/test_paths.h"

#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace halvet::ui {
namespace {

using halvet::testing::set_up;

// The fixture prepares shared services on a temporary folder, and open() then builds a StartupHost
// over the fake screens, opens the window and returns the MainWindow found inside it. Meetings and
// screens are read at opening, so tests store rows or swap m_screens before they call open(). The
// picture takes two processes: one test starts a second run filtered to the child fixture, with
// the output path in this environment variable, and the child opens the window and writes the file
// there.
constexpr const char* kShotVariable = "HALVET_MAIN_WINDOW_SHOT";

// A data folder of its own and the services start-up installs before the window, with channels that never start.
class MainWindowStartup : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test opens a window
        // without a folder.
        ASSERT_TRUE(m_data.isValid());
        testing::set_up_main_window_ground(m_data.path());
    }
    void TearDown() override {
        // Without this reset the host would live until the fixture is destroyed, which comes after
        // the ground is torn down.
        m_host.reset();
        testing::tear_down_main_window_ground();
    }

    // Returns the row id as decimal text, the form in which the window's state holds ids, or an
    // empty string when the insert fails. Date and start are the same for each row, so created_at
    // is what a test varies to order its meetings.
    std::string store_meeting(const std::string& title, std::int64_t created_at) {
        PersistedSession record;
        record.title = title;
        record.date = "2026-03-05";
        record.start = "09:07";
        auto id = db::insert_session(record, created_at);
        EXPECT_TRUE(id.has_value());
        return id ? std::to_string(*id) : std::string();
    }

    // Uses EXPECT rather than ASSERT because ASSERT returns without a value and this function must
    // return a reference. The MainWindow belongs to the window's object tree, so the reference is
    // valid no longer than that window.
    MainWindow& open() {
        m_host = std::make_unique<StartupHost>(*static_cast<QApplication*>(QCoreApplication::instance()), m_screens);
        EXPECT_TRUE(m_host->open_main_window(std::nullopt));
        m_window = m_host->main_window();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(m_window));
        auto* main = m_window->findChild<MainWindow*>();
        EXPECT_NE(main, nullptr);
        return *main;
    }

    QTemporaryDir m_data;
    // Declared before m_host, so it is built before the host that receives it and destroyed after
    // it.
    testing::FakeScreens m_screens{{ScreenFrames{QRectF(0, 0, 1920, 1080), QRectF(0, 0, 1920, 1080)}}};
    std::unique_ptr<StartupHost> m_host;
    QMainWindow* m_window = nullptr;
};

TEST_F(MainWindowStartup, OpensOnTheEmptyStateThenOnTheNewestMeeting) {
    MainWindow& empty = open();
    EXPECT_EQ(empty.sessions().viewed, mock::session()) << "the built-in sample while nothing is stored";
    EXPECT_TRUE(empty.list().state().stored_sessions.empty());

    // The first host must be gone before open() runs again: make_unique builds the new host before
    // the assignment releases an old one, so two would exist for a moment.
    m_host.reset();
    // Both rows carry one date and start time; created_at 20 against 10 marks the second as the
    // newer.
    store_meeting("Older review", 10);
    const std::string newest = store_meeting("Budget review", 20);
    MainWindow& main = open();
    EXPECT_EQ(main.sessions().viewed.id, newest);
    EXPECT_EQ(main.sessions().viewed.title, "Budget review");
    EXPECT_EQ(main.list().state().selected_id, newest);
    EXPECT_EQ(main.list().state().stored_sessions.size(), 2u);
}

// A 1600x1000 display at scale 2 gives 800x500 logical pixels: the window's least size is capped to them, so the
// whole window and its New meeting button stay on the display.
TEST_F(MainWindowStartup, OnADisplaySmallerThanItsLeastSizeTheWindowFitsTheDisplay) {
    const QRectF display(0, 0, 800, 500);
    // Swapped before open(), which hands m_screens to the host it builds.
    m_screens = testing::FakeScreens{{ScreenFrames{display, display}}};
    (void)open();
    EXPECT_LE(m_window->minimumWidth(), 800);
    EXPECT_LE(m_window->minimumHeight(), 500);
    // The size is ours to cap; where the window sits within its frame is the platform's.
    EXPECT_LE(m_window->width(), 800);
    EXPECT_LE(m_window->height(), 500);
    auto* new_meeting = find_element<QWidget>(*m_window, "hv-new-session");
    ASSERT_NE(new_meeting, nullptr);
    // The button's corner is mapped to window coordinates so that both rectangles share an origin.
    // In an 800 px wide window a 100 px button at x 750 would end at 849 and fail the check.
    const QRect button(new_meeting->mapTo(m_window, QPoint(0, 0)), new_meeting->size());
    EXPECT_TRUE(m_window->rect().contains(button)) << button.x() << "," << button.y();
}

TEST_F(MainWindowStartup, PortReportsActivationRefusesCloseWhileRecordingAndFocusesTheRoot) {
    MainWindow& main = open();
    m_window->activateWindow();
    // Activation comes back from the platform as an event, so the port is asked after the wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_window));
    EXPECT_TRUE(main.window_port().is_active());
    EXPECT_TRUE(main.window_state().window_active);
    EXPECT_TRUE(main.window_port().is_visible());
    EXPECT_GT(main.window_port().frame().width, 0);

    auto* root = find_element<QWidget>(*m_window, kShellElementId);
    ASSERT_NE(root, nullptr);
    // Focus is moved off the root first; otherwise the root could hold it already and the check
    // would pass with focus_root() doing nothing.
    m_window->setFocus();
    main.window_port().focus_root();
    EXPECT_EQ(QApplication::focusWidget(), root);

    // The flag alone makes the window count as recording; no meeting is started.
    set_up(main.live()).listening = true;
    EXPECT_FALSE(m_window->close()) << "a recording window is not closed";
    QApplication::processEvents();
    // Qt counts a minimized window as visible, so this and the Minimized state below hold
    // together.
    EXPECT_TRUE(m_window->isVisible());
    EXPECT_EQ(main.window_port().state(), windows::main::WindowState::Minimized);

    set_up(main.live()).listening = false;
    EXPECT_TRUE(m_window->close());
}

TEST_F(MainWindowStartup, ScreenshotOnTheTestXServer) {
    const char* display = testing::test_display();
    if (display == nullptr) {
        GTEST_SKIP() << "no test X server (run under scripts/with-test-services.sh)";
    }
    const QString out = QString::fromStdString((halvet::testing::binary_dir() / "main-window").string());
    // An older picture is removed first, so the checks below can't pass on a file from an earlier
    // run.
    QDir(out).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(out));
    const auto run =
        testing::run_on_test_display(display, "MainWindowStartupChild.*", kShotVariable, out + "/main-window.png");
    // Three separate checks, because a skipped test also ends with exit code 0: the run must end,
    // succeed and have passed its one test.
    ASSERT_TRUE(run.finished) << "the screenshot run did not end";
    ASSERT_EQ(run.exit_code, 0) << run.output.toStdString();
    ASSERT_TRUE(run.passed_one()) << "the screenshot run was skipped";
    const QImage image(out + "/main-window.png");
    ASSERT_FALSE(image.isNull());
    EXPECT_GE(image.width(), kMainMinWidth);
}

// A fixture name of its own lets the filter "MainWindowStartupChild.*" pick this test alone, with
// the set-up inherited.
class MainWindowStartupChild : public MainWindowStartup {};

// Runs only as the child of the test above, on the X server.
TEST_F(MainWindowStartupChild, WritesTheShot) {
    const char* shot = std::getenv(kShotVariable);
    if (shot == nullptr || QGuiApplication::platformName() != "xcb") {
        GTEST_SKIP() << "runs as the child of MainWindowStartup.ScreenshotOnTheTestXServer";
    }
    // Stored before open(), so the picture shows a stored meeting and not the built-in sample.
    store_meeting("Budget review", 20);
    MainWindow& main = open();
    EXPECT_FALSE(main.sessions().viewed.id.empty());
    QApplication::processEvents();
    ASSERT_TRUE(m_window->grab().save(QString::fromUtf8(shot)));
}

}  // namespace
}  // namespace halvet::ui
