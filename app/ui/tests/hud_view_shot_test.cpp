// The caption view over a meeting recorded on scripted channels in the main window as start-up builds it: its
// captions follow the said turns, its display menu sets the text size, its title brings the main window back on the
// live row. A child run on the test X server saves the caption window, drawn over the main window's top-right corner
// where it floats, for review.
#include "app/core/live/live_session_controller.h"
#include "app/core/shell/preferences.h"
#include "app/core/windows/main/list/session_list_controller.h"
#include "app/ui/hud/hud_view.h"
#include "app/ui/kit/root_view.h"
#include "app/ui/main/view_peers.h"
#include "app/ui/tests/recording_window_ground.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtTest/QTest>
#include <QtWidgets/QPushButton>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace halvet::ui {
namespace {

constexpr const char* kHudShotOut = "HALVET_HUD_SHOT_OUT";
constexpr const char* kHudShotFile = "caption-window.png";

class CaptionViewRecordingTest : public testing::RecordingWindowTest {
protected:
    // The caption window's root, owned by the test until the caption window itself opens one.
    void open_caption_view() {
        m_root = std::make_unique<kit::RootView>(nullptr);
        m_root->setAttribute(Qt::WA_TranslucentBackground);
        m_root->setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        m_view = new HudView(hud_peers(*m_main), m_root.get());
        m_root->set_content(m_view);
        m_root->resize(720, 260);
        m_root->show();
        QApplication::processEvents();
    }
    void TearDown() override {
        m_root.reset();
        testing::RecordingWindowTest::TearDown();
    }
    void click(std::string_view id) {
        QWidget* widget = find_element<QWidget>(*m_root, id);
        ASSERT_NE(widget, nullptr) << id;
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
        QApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Records four turns and shows them as captions, then uses the display menu and the title.
    void record_and_use_the_controls() {
        ASSERT_NO_FATAL_FAILURE(start_meeting());
        open_caption_view();
        say_four_turns();
        ASSERT_TRUE(pump_until([&] {
            return committed_turns() == 4 && find_element<QWidget>(*m_root, "hv-hud-caption-3-speaker-0") != nullptr;
        }));
        click("hv-hud-display");
        click("hv-hud-menu-size-1");
        EXPECT_FLOAT_EQ(m_main->live().config().font_scale, 1.2f);
        m_main->list().clear_selection();
        m_window->showMinimized();
        QApplication::processEvents();
        click("hv-hud-title");
        EXPECT_FALSE(m_window->isMinimized());
        ASSERT_FALSE(m_main->list().state().session_rows.empty());
        EXPECT_EQ(m_main->list().state().selected_id, m_main->list().state().session_rows.front().id);
    }
    std::size_t committed_turns() {
        return live_set(m_main->live().state().live_sets, SegmentationMode::Source).turns.size();
    }

    std::unique_ptr<kit::RootView> m_root;
    HudView* m_view = nullptr;
};

TEST_F(CaptionViewRecordingTest, CaptionsFollowTheRecordingAndTheControlsActOnTheWindow) {
    ASSERT_NO_FATAL_FAILURE(record_and_use_the_controls());
    ASSERT_NO_FATAL_FAILURE(end_meeting());
    EXPECT_FALSE(find_element<QWidget>(*m_root, "hv-hud-title")->isVisible());  // nothing records: the empty root
}

TEST(CaptionViewShot, SavesTheCaptionWindowOnTheTestXServer) {
    ASSERT_NO_FATAL_FAILURE(
        testing::shoot_main_window_in_child_in_both_themes("CaptionViewShotChild.*", kHudShotOut, kHudShotFile));
}

class CaptionViewShotChild : public CaptionViewRecordingTest {};

TEST_F(CaptionViewShotChild, WritesTheShot) {
    const char* out = std::getenv(kHudShotOut);
    if (out == nullptr || QGuiApplication::platformName() != "xcb") {
        GTEST_SKIP() << "runs as the child of CaptionViewShot";
    }
    m_host.load_all_themes();
    m_host.apply_theme(preferences::load());
    m_window->resize(1280, 800);
    ASSERT_NO_FATAL_FAILURE(record_and_use_the_controls());
    m_root->raise();
    click("hv-hud-display");  // the menu open over the captions, "Large" checked
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_root.get()));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window));
    QApplication::processEvents();
    // The caption window where it floats: over the main window, 20 px from its right and top edges.
    const auto save = [&](const QString& file) {
        QImage shot(m_window->size(), QImage::Format_RGB32);
        QPainter painter(&shot);
        painter.drawPixmap(0, 0, m_window->grab());
        painter.drawPixmap(m_window->width() - m_root->width() - 20, 20, m_root->grab());
        painter.end();
        testing::expect_readable_windows(file);
        return shot.save(QString::fromUtf8(out) + "/" + file);
    };
    ASSERT_TRUE(save(kHudShotFile));
    menus::set_appearance(AppearanceMode::Dark, *static_cast<QApplication*>(QCoreApplication::instance()));
    QApplication::processEvents();
    ASSERT_TRUE(save(testing::dark_shot_name(kHudShotFile)));
    ASSERT_NO_FATAL_FAILURE(end_meeting());
}

}  // namespace
}  // namespace halvet::ui
