// The main window as start-up builds it, on a real data folder: an opened bundle is listed and selected by the one
// session list, and the Delete key asks for that meeting. A child run on the test X server saves a screenshot of the
// question for review.
#include "app/core/i18n/i18n.h"
#include "app/core/live/window_sessions.h"
#include "app/core/search/search_controller.h"
#include "app/core/session_io/bundle_writer.h"
#include "app/core/session_io/session_io_controller.h"
#include "app/core/shell/global_services.h"
#include "app/core/shell/preferences.h"
#include "app/core/store/db.h"
#include "app/core/store/deletion.h"
#include "app/core/store/sessions.h"
#include "app/core/store/turns.h"
#include "app/core/windows/main/list/session_list_controller.h"
#include "app/core/windows/main_window.h"
#include "app/ui/kit/dialog.h"
#include "app/ui/kit/root_view.h"
#include "app/ui/startup_host.h"
#include "app/ui/tests/fake_screens.h"
#include "app/ui/tests/main_window_ground.h"

#include <QtCore/QTemporaryDir>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>

namespace halvet::ui {
namespace {

constexpr const char* kBundleShotOut = "HALVET_BUNDLE_SHOT_OUT";
constexpr const char* kBundleShotFile = "main-window-bundle-delete.png";

class BundleInTheMainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_data.isValid());
        testing::set_up_main_window_ground(m_data.path());
        testing::use_prefs_with_tour_done();
    }

    void TearDown() override { testing::tear_down_main_window_ground(); }

    // A meeting written out as a bundle and then deleted, so that only the bundle holds it.
    std::filesystem::path bundle_of_a_deleted_meeting() {
        PersistedSession record;
        record.title = "Budget review";
        record.date = "2026-03-08";
        auto id = db::insert_session(record, 1);
        EXPECT_TRUE(id.has_value());
        const std::string key = std::to_string(*id);
        Turn said;
        said.speaker = "A";
        said.source_text = "Das Budget steht.";
        said.target_text = "The budget is set.";
        auto conn = db::open();
        EXPECT_TRUE(conn.has_value());
        const std::array<db::TurnSet, 2> sets = {db::TurnSet{SegmentationMode::Translation, {said}},
                                                 db::TurnSet{SegmentationMode::Source, {said}}};
        EXPECT_TRUE(db::replace_turn_sets_on(*conn, key, sets, 1).has_value());
        const std::filesystem::path bundle = std::filesystem::path(m_data.path().toStdString()) / "budget.halvet";
        auto written = session_io::export_bundle(key, bundle);
        EXPECT_TRUE(written.has_value()) << written.error();
        EXPECT_TRUE(db::delete_session_with_audio_scope(key, true).has_value());
        return bundle;
    }

    // Opens the bundle in the built window and presses Delete: the question names the imported meeting.
    void open_bundle_and_press_delete() {
        const std::filesystem::path bundle = bundle_of_a_deleted_meeting();
        ASSERT_TRUE(m_host.open_main_window(std::nullopt));
        m_window = m_host.main_window();
        m_main = m_window->findChild<MainWindow*>();
        auto* root = qobject_cast<kit::RootView*>(m_window->centralWidget());
        ASSERT_NE(m_main, nullptr);
        ASSERT_NE(root, nullptr);
        EXPECT_TRUE(m_main->list().state().session_rows.empty());

        m_main->session_io().import_session_from_path(bundle.string());
        const auto& list = m_main->list().state();
        for (int i = 0; i < 500 && !list.selected_id; ++i) {
            QTest::qWait(10);
        }
        ASSERT_EQ(list.session_rows.size(), 1U);
        ASSERT_EQ(list.stored_sessions.size(), 1U);
        EXPECT_EQ(list.session_rows[0].title, "Budget review");
        EXPECT_EQ(list.selected_id, list.session_rows[0].id);
        EXPECT_EQ(m_main->sessions().viewed.title, "Budget review");
        // The search box filters the same list.
        m_main->search().on_search_edited("budget");
        EXPECT_EQ(list::visible_order(m_main->list().visible_buckets()),
                  std::vector<std::string>{list.session_rows[0].id});

        root->setFocus();
        QKeyEvent event(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
        QApplication::sendEvent(root, &event);
        QApplication::processEvents();
        std::vector<kit::Dialog*> shown;
        for (auto* dialog : m_window->findChildren<kit::Dialog*>()) {
            if (dialog->isVisible()) {
                shown.push_back(dialog);
            }
        }
        ASSERT_EQ(shown.size(), 1U);
        EXPECT_EQ(shown[0]->windowTitle(), "Delete meeting?");
        const auto labels = shown[0]->findChildren<QLabel*>();
        EXPECT_TRUE(std::ranges::any_of(
            labels, [](QLabel* label) { return label->text().startsWith("Delete \"Budget review\"?"); }));
    }

    QTemporaryDir m_data;
    testing::FakeScreens m_screens{{ScreenFrames{QRectF(0, 0, 1920, 1080), QRectF(0, 0, 1920, 1080)}}};
    StartupHost m_host{*static_cast<QApplication*>(QCoreApplication::instance()), m_screens};
    QMainWindow* m_window = nullptr;
    MainWindow* m_main = nullptr;
};

TEST_F(BundleInTheMainWindowTest, AnOpenedBundleIsListedSelectedAndDeleteAsksForIt) {
    open_bundle_and_press_delete();
}

TEST(BundleInTheMainWindowShot, SavesTheDeleteQuestionOnTheTestXServer) {
    ASSERT_NO_FATAL_FAILURE(
        testing::shoot_main_window_in_child("BundleInTheMainWindowChild.*", kBundleShotOut, kBundleShotFile));
}

class BundleInTheMainWindowChild : public BundleInTheMainWindowTest {};

TEST_F(BundleInTheMainWindowChild, WritesTheShot) {
    const char* out = std::getenv(kBundleShotOut);
    if (out == nullptr || QGuiApplication::platformName() != "xcb") {
        GTEST_SKIP() << "runs as the child of BundleInTheMainWindowShot";
    }
    // In the application's theme, as start-up applies it.
    m_host.load_all_themes();
    m_host.apply_theme(preferences::load());
    open_bundle_and_press_delete();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window));
    QApplication::processEvents();
    // The question is a window of its own: the screen shows it over the main window.
    ASSERT_NO_FATAL_FAILURE(testing::save_screen_shot(out, kBundleShotFile));
}

}  // namespace
}  // namespace halvet::ui
