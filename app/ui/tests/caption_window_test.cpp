// The caption window as real top-level windows over a meeting recorded on scripted channels in the main window as
// start-up builds it: its window kind, frame and screens through fake screens, the removal that skips the close hook
// and the user's close that runs it; viewing a saved meeting while recording opens it at the default place without
// focus, hiding the main window keeps it, viewing the live row closes it and saves where it stood. A child run on the
// test X server saves the caption window with two lines over the main window for review.
#include "app/ui/hud/caption_window.h"

#include "app/core/live/live_session_controller.h"
#include "app/core/shell/preferences.h"
#include "app/core/windows/main/list/session_list_controller.h"
#include "app/core/windows/main/occlusion_watch.h"
#include "app/ui/hud/caption_line_widget.h"
#include "app/ui/hud/caption_window_host.h"
#include "app/ui/main/view_peers.h"
#include "app/ui/shared/element_id.h"
#include "app/ui/tests/recording_window_ground.h"

#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace halvet::ui {
namespace {

constexpr const char* kOutVariable = "HALVET_CAPTION_WINDOW_SHOT_OUT";
constexpr const char* kShotFile = "caption-window-placed.png";

// The open caption window of the process, if any.
CaptionWindow* open_caption_window() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (auto* caption = qobject_cast<CaptionWindow*>(window); caption != nullptr && caption->isVisible()) {
            return caption;
        }
    }
    return nullptr;
}

std::size_t shown_lines(const CaptionWindow& window) {
    std::size_t shown = 0;
    for (const CaptionLineWidget* line : window.findChildren<CaptionLineWidget*>()) {
        shown += line->isVisible() ? 1 : 0;
    }
    return shown;
}

class CaptionWindowTest : public testing::RecordingWindowTest {
protected:
    void TearDown() override {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        testing::RecordingWindowTest::TearDown();
    }

    // A saved meeting, then a recording one with two lines said.
    void record_two_lines_after_a_saved_meeting() {
        ASSERT_NO_FATAL_FAILURE(start_meeting());
        say_four_turns();
        ASSERT_TRUE(pump_until([&] { return committed_turns() == 4; }));
        ASSERT_NO_FATAL_FAILURE(end_meeting());
        ASSERT_NO_FATAL_FAILURE(start_meeting());
        say_turns({"Shall we start with the budget?", "Yes, the third quarter first."});
        ASSERT_TRUE(pump_until([&] { return committed_turns() == 2; }));
    }
    // Selects a listed meeting and runs `samples` visibility samples.
    void view(const std::string& id, int samples) {
        m_main->list().select_row(id);
        QApplication::processEvents();
        tick_for(samples * windows::main::kSampleIntervalMs);
        QApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    const std::vector<SessionListItem>& rows() { return m_main->list().state().session_rows; }

    // Viewing the saved meeting opens the caption window with the two lines, at the default place, without focus.
    void open_by_viewing_the_saved_meeting() {
        ASSERT_NO_FATAL_FAILURE(record_two_lines_after_a_saved_meeting());
        ASSERT_EQ(rows().size(), 2u);
        ASSERT_EQ(open_caption_window(), nullptr) << "the live meeting is in view";
        view(rows()[1].id, 1);
        CaptionWindow* caption = open_caption_window();
        ASSERT_NE(caption, nullptr);
        ASSERT_TRUE(pump_until([&] { return shown_lines(*caption) == 2; }));
        // Narrow on the 1920-wide screen, one Translate row, 20 from its right and top edges.
        EXPECT_EQ(caption->geometry(), QRect(940, 20, 960, 206));
        if (QGuiApplication::platformName() == "xcb") {
            EXPECT_NE(QApplication::activeWindow(), caption);  // the offscreen platform activates every window
        }
    }

    std::size_t committed_turns() {
        return live_set(m_main->live().state().live_sets, SegmentationMode::Source).turns.size();
    }
};

TEST_F(CaptionWindowTest, AFramelessTopWindowWhoseRemovalSkipsTheHookAndWhoseCloseRunsIt) {
    testing::FakeScreens screens({{QRectF(0, 0, 1440, 900), QRectF(0, 25, 1440, 875)},
                                  {QRectF(1440, 0, 1024, 768), QRectF(1440, 0, 1024, 740)}});
    CaptionWindowHost host(hud_peers(*m_main), *m_window, screens);
    EXPECT_EQ(host.screens().all.size(), 2u);
    EXPECT_EQ(host.screens().main, (windows::hud::HudScreen{{0, 0, 1440, 900}, {0, 25, 1440, 875}}));

    std::vector<windows::hud::CaptionWindowId> closed;
    const auto record_close = [&](windows::hud::CaptionWindowId id) { closed.push_back(id); };
    const std::optional<windows::hud::CaptionWindowId> first = host.open(720, 206, record_close);
    ASSERT_TRUE(first);
    CaptionWindow* window = host.window(*first);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->parentWidget(), nullptr);
    const Qt::WindowFlags flags = window->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_FALSE(flags.testFlag(Qt::Tool));
    EXPECT_TRUE(window->testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_TRUE(window->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    EXPECT_FALSE(window->isVisible()) << "shown on a later turn";
    EXPECT_EQ(host.origin(*first), std::nullopt) << "not placed yet";

    host.show(*first, windows::hud::HudPoint{1600, 100});
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(host.frame(*first), (windows::main::WindowFrame{1600, 100, 720, 206}));
    EXPECT_EQ(host.origin(*first), (windows::hud::HudPoint{1600, 100}));
    EXPECT_EQ(host.screen_of(*first)->visible, (windows::main::WindowFrame{1440, 0, 1024, 740}));
    host.set_frame(*first, {1500, 100, 512, 230});
    EXPECT_EQ(window->geometry(), QRect(1500, 100, 512, 230));
    EXPECT_EQ(window->minimumSize(), window->maximumSize());

    host.remove(*first);
    EXPECT_FALSE(host.exists(*first));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(closed.empty()) << "a removal is not the user's close";

    const std::optional<windows::hud::CaptionWindowId> second = host.open(720, 206, record_close);
    ASSERT_TRUE(second);
    host.show(*second, std::nullopt);
    host.window(*second)->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(closed, (std::vector<windows::hud::CaptionWindowId>{*second}));
    EXPECT_FALSE(host.exists(*second));
}

TEST_F(CaptionWindowTest, ViewingASavedMeetingOpensItViewingTheLiveRowClosesItAndSavesItsPlace) {
    ASSERT_NO_FATAL_FAILURE(open_by_viewing_the_saved_meeting());
    // Out of sight altogether: it stays.
    m_window->hide();
    tick_for(3 * windows::main::kSampleIntervalMs);
    ASSERT_NE(open_caption_window(), nullptr);
    EXPECT_TRUE(m_main->live().state().listening);

    m_window->show();
    view(rows().front().id, static_cast<int>(windows::main::kVisibleStreak));
    EXPECT_EQ(open_caption_window(), nullptr);
    EXPECT_EQ(preferences::load().hud_last_origin, (std::array<float, 2>{940, 20}));
    EXPECT_TRUE(m_main->live().state().listening) << "only the user's close ends the meeting";
    ASSERT_NO_FATAL_FAILURE(end_meeting());
}

TEST_F(CaptionWindowTest, TheUsersCloseEndsTheMeeting) {
    ASSERT_NO_FATAL_FAILURE(open_by_viewing_the_saved_meeting());
    open_caption_window()->close();
    ASSERT_NO_FATAL_FAILURE(wait_until_meeting_saved());
    EXPECT_EQ(open_caption_window(), nullptr);
    EXPECT_EQ(preferences::load().hud_last_origin, (std::array<float, 2>{940, 20}));
}

TEST(CaptionWindowShot, SavesTheCaptionWindowOverTheMainWindow) {
    ASSERT_NO_FATAL_FAILURE(testing::shoot_main_window_in_child("CaptionWindowShotChild.*", kOutVariable, kShotFile));
}

class CaptionWindowShotChild : public CaptionWindowTest {};

TEST_F(CaptionWindowShotChild, WritesTheShot) {
    const char* out = std::getenv(kOutVariable);
    if (out == nullptr || QGuiApplication::platformName() != "xcb") {
        GTEST_SKIP() << "runs as the child of CaptionWindowShot";
    }
    m_host.load_all_themes();
    m_host.apply_theme(preferences::load());
    ASSERT_NO_FATAL_FAILURE(open_by_viewing_the_saved_meeting());
    CaptionWindow* caption = open_caption_window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(caption));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window));
    QApplication::processEvents();
    // The screen as the user sees it: the main window where it stands, the caption window above it.
    QImage shot(1920, 1080, QImage::Format_RGB32);
    shot.fill(Qt::darkGray);
    QPainter painter(&shot);
    painter.drawPixmap(m_window->geometry().topLeft(), m_window->grab());
    painter.drawPixmap(caption->geometry().topLeft(), caption->grab());
    painter.end();
    ASSERT_NO_FATAL_FAILURE(testing::expect_readable_windows(kShotFile));
    ASSERT_TRUE(shot.save(QString::fromUtf8(out) + "/" + kShotFile));
    ASSERT_NO_FATAL_FAILURE(end_meeting());
}

}  // namespace
}  // namespace halvet::ui
