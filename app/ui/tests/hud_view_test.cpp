// The caption view over the main window as start-up builds it, its live state scripted: the empty root while nothing
// records, the listening text, the follow of the newest line and the "Latest" pill, the title bar's controls (the
// microphone control while paused, the width on a real preferences file, the close, the title) and the display menu.
#include "app/ui/hud/hud_view.h"

#include "app/core/i18n/i18n.h"
#include "app/core/live/live_session_controller.h"
#include "app/core/live/window_sessions.h"
#include "app/core/shell/global_services.h"
#include "app/core/shell/preferences.h"
#include "app/core/testing/state_setup.h"
#include "app/core/windows/hud/caption_window_controller.h"
#include "app/core/windows/hud/hud_controller.h"
#include "app/core/windows/main/list/session_list_controller.h"
#include "app/core/windows/main/speaker_roster.h"
#include "app/core/windows/main_window.h"
#include "app/ui/kit/button.h"
#include "app/ui/kit/root_view.h"
#include "app/ui/kit/style.h"
#include "app/ui/main/detail/live_control_widgets.h"
#include "app/ui/main/view_peers.h"
#include "app/ui/menus.h"
#include "app/ui/shared/element_id.h"
#include "app/ui/startup_host.h"
#include "app/ui/tests/fake_screens.h"
#include "app/ui/tests/main_window_ground.h"
#include "app/ui/tests/recording_window_ground.h"

#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

namespace halvet::ui {
namespace {

using halvet::testing::set_up;

// Each test gets its own data folder, main window and caption view. A test scripts the live state
// through set_up, calls notify on the main window so that the view hears of the change, and
// settles before it reads widgets.
class HudViewTest : public ::testing::Test {
protected:
    // The order matters: the ground and the preferences must be in place before the window opens,
    // since start-up reads them. A failed ASSERT here skips the test body, but TearDown still
    // runs, possibly with m_root null.
    void SetUp() override {
        ASSERT_TRUE(m_data.isValid());
        testing::set_up_main_window_ground(m_data.path());
        // The fixed locale lets the tests compare English texts whatever the machine's language
        // is.
        preferences::configure({.files = {.env = testing::data_home(m_data.path())},
                                .detect_locale = [] { return i18n::UiLocale::EnUs; }});
        testing::use_preferences_file();
        ASSERT_TRUE(m_host.open_main_window(std::nullopt));
        m_window = m_host.main_window();
        m_main = m_window->findChild<MainWindow*>();
        ASSERT_NE(m_main, nullptr);
        // The caption window's root, owned by the test until the caption window itself opens one.
        m_root = std::make_unique<kit::RootView>(nullptr);
        // The root owns the view through the Qt parent, so m_view is a plain pointer that dangles
        // once m_root is reset.
        m_view = new HudView(hud_peers(*m_main), m_root.get());
        m_root->set_content(m_view);
        m_root->resize(720, 260);
        m_root->show();
        settle();
    }
    void TearDown() override {
        // The view was built on peers of the main window, so it goes while m_host still holds that
        // window. Resetting a null root does nothing.
        m_root.reset();
        testing::tear_down_main_window_ground();
        // Drops the path into this test's folder, which is deleted with m_data, so that the next
        // test does not inherit it.
        preferences::configure({});
    }

    void listen() {
        testing::begin_live_meeting(*m_main, false);
        m_main->notify();
        settle();
    }
    // Appends turns whose numbers go on from those already there: after say(20), say(3) adds 21 to
    // 23, with turn 21 starting at 105 s. The view is notified once for the whole batch.
    void say(std::uint32_t count) {
        LiveSet& source = live_set(set_up(m_main->live()).live_sets, SegmentationMode::Source);
        for (std::uint32_t i = 0; i < count; ++i) {
            const auto seq = static_cast<std::uint32_t>(source.turns.size() + 1);
            source.turns.push_back(Turn{.seq = seq,
                                        .speaker = "A",
                                        .start_sec = seq * 5,
                                        .source_text = fmt::format("Line {} of the meeting, long enough to wrap.", seq),
                                        .target_text = fmt::format("Zeile {}", seq)});
            // One key for each turn, so the two lists stay the same length and match by index.
            source.segment_keys.push_back(fmt::format("k{}", seq));
        }
        m_main->notify();
        settle();
    }
    void settle() {
        // Handling one round of events can post others, such as layout after a rebuild, so a
        // single pass might leave the widgets half updated.
        for (int i = 0; i < 3; ++i) {
            QApplication::processEvents();
        }
        // processEvents does not deliver deferred deletes when no event loop runs. Without this
        // call a lookup by id could still find a replaced row.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // a rebuilt menu's old rows
    }
    template <typename T = QWidget>
    T* element(std::string_view id) {
        return find_element<T>(*m_root, id);
    }
    QScrollBar* scroll() { return element<QScrollArea>("hv-hud-captions-bar")->verticalScrollBar(); }
    // The ASSERT returns from this helper only: a missing element marks the test failed, yet the
    // caller carries on with its next line.
    void click(std::string_view id) {
        QWidget* widget = element(id);
        ASSERT_NE(widget, nullptr) << id;
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
        settle();
    }

    QTemporaryDir m_data;
    // Declared before m_host, whose initializer uses it; members are also destroyed in reverse, so
    // the host goes before the screens and the data folder.
    testing::FakeScreens m_screens{{ScreenFrames{QRectF(0, 0, 1920, 1080), QRectF(0, 0, 1920, 1080)}}};
    StartupHost m_host{*static_cast<QApplication*>(QCoreApplication::instance()), m_screens};
    QMainWindow* m_window = nullptr;
    MainWindow* m_main = nullptr;
    std::unique_ptr<kit::RootView> m_root;
    HudView* m_view = nullptr;
};

TEST_F(HudViewTest, AnEmptyRootUntilAMeetingRecordsThenTheListeningText) {
    // The title exists before any meeting and is merely hidden, so later checks can ask for its
    // visibility without a null test.
    ASSERT_NE(element("hv-hud-title"), nullptr);
    EXPECT_FALSE(element("hv-hud-title")->isVisible());
    listen();
    EXPECT_TRUE(element("hv-hud-title")->isVisible());
    bool listening_shown = false;
    for (QLabel* label : m_root->findChildren<QLabel*>()) {
        // The label is searched by its text among all labels of the root; one visible match is
        // enough.
        listening_shown |= label->isVisible() && label->text() == "Listening to the other party…";
    }
    EXPECT_TRUE(listening_shown);
    // No turn has been said yet, so the list stays hidden while the listening text stands in its
    // place.
    EXPECT_FALSE(element("hv-hud-captions-bar")->isVisible());
    EXPECT_FALSE(element("hv-hud-idle-row")->isVisible());
}

// WCAG's ratio of two opaque colours.
double contrast(const QColor& a, const QColor& b) {
    // Each sRGB channel is made linear before the weighted sum. Alpha is ignored, so a translucent
    // colour must be blended first.
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    // The lighter colour goes on top, so the argument order does not matter: equal colours give 1,
    // black and white give 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The caption lines stand on the panel in both themes: the pixels behind the translation line are the panel's, and
// its text reads against them as it would on a screen where nothing shows through (black, with no compositor).
TEST_F(HudViewTest, CaptionLinesStandOnThePanelReadablyInBothThemes) {
    m_host.load_all_themes();
    listen();
    say(2);
    for (const AppearanceMode mode : {AppearanceMode::Light, AppearanceMode::Dark}) {
        SCOPED_TRACE(mode == AppearanceMode::Light ? "light" : "dark");
        menus::set_appearance(mode, *static_cast<QApplication*>(QCoreApplication::instance()));
        settle();
        QWidget* captions = element("hv-hud-captions");
        ASSERT_NE(captions, nullptr);
        ASSERT_TRUE(captions->isVisible());
        // Only the view is grabbed, so a pixel's alpha shows how opaque its own painting is. The
        // point below is in widget units, which equal image pixels at a device pixel ratio of 1.
        const QImage shot = m_view->grab().toImage();
        // Right of the text, level with the first line's translation.
        const QPoint behind = captions->mapTo(m_view, QPoint(captions->width() - 30, 30));
        const QColor pixel = shot.pixelColor(behind);
        EXPECT_GE(pixel.alpha(), 230) << "the panel shows through to what is behind the window";
        // pixelColor returns channels without alpha multiplied in, so blending over black is
        // channel times alpha: 1.0 at alpha 0.9 becomes 0.9.
        const QColor on_black = QColor::fromRgbF(pixel.redF() * pixel.alphaF(), pixel.greenF() * pixel.alphaF(),
                                                 pixel.blueF() * pixel.alphaF());
        // 4.5 is WCAG's AA minimum for normal text. The role is read inside the loop, after the
        // switch, so it belongs to the current theme.
        EXPECT_GE(contrast(kit::role("foreground"), on_black), 4.5) << on_black.name().toStdString();
    }
}

TEST_F(HudViewTest, FollowsTheNewestLineUntilScrolledUpAndThePillBringsItBack) {
    listen();
    say(20);
    // Without a scroll range, value and maximum would both be 0 and the follow checks below would
    // pass without proving anything.
    ASSERT_GT(scroll()->maximum(), 0);
    EXPECT_EQ(scroll()->value(), scroll()->maximum());  // following
    EXPECT_FALSE(element("hv-hud-jump")->isVisible());
    // Caption ids count from 0, so the twentieth line is number 19.
    ASSERT_NE(element("hv-hud-caption-19-speaker-0"), nullptr);

    scroll()->setValue(scroll()->maximum() - 7);  // more than 6 px up
    settle();
    EXPECT_FALSE(m_view->following());
    EXPECT_TRUE(element("hv-hud-jump")->isVisible());
    // The three new turns make 23, still within the 24 lines kept, so no line is dropped from the
    // list while the position is compared.
    const int held = scroll()->value();
    say(3);
    EXPECT_EQ(scroll()->value(), held);  // new lines do not move the list
    EXPECT_TRUE(element("hv-hud-jump")->isVisible());

    click("hv-hud-jump");
    EXPECT_TRUE(m_view->following());
    EXPECT_EQ(scroll()->value(), scroll()->maximum());
    EXPECT_FALSE(element("hv-hud-jump")->isVisible());
    // This makes 25 turns, one past the 24 lines kept, so following must also hold when the list
    // is full.
    say(2);
    EXPECT_EQ(scroll()->value(), scroll()->maximum());

    scroll()->setValue(scroll()->maximum() - 6);  // within 6 px: still following
    settle();
    EXPECT_TRUE(m_view->following());
}

TEST_F(HudViewTest, KeepsAtMost24LinesAndATooltipOnlyForLongNames) {
    listen();
    // The label "A" is the speaker that say() gives its turns; through this entry the captions
    // show the long display name instead.
    m_main->roster().speaker_map().insert(
        "spk-1", SpeakerInfo{.label = "A", .display_name = "Bartholomew Q", .color = 0x4da3ffff});
    say(30);
    // Thirty turns leave the ids 0 to 23, so 23 must exist and 24 must not.
    EXPECT_NE(element("hv-hud-caption-23-speaker-0"), nullptr);
    EXPECT_EQ(element("hv-hud-caption-24-speaker-0"), nullptr);
    QWidget* tip = element("hv-hud-caption-23-speaker-0-tip");  // 13 letters: 75 px estimated
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(tip->toolTip(), "Bartholomew Q");
}

TEST_F(HudViewTest, PausedHidesTheMicrophoneControl) {
    listen();
    // Checked first, so that the later absence is due to the pause alone.
    EXPECT_TRUE(element("hv-hud-mic")->isVisible());
    set_up(m_main->live()).paused = true;
    m_main->notify();
    settle();
    EXPECT_FALSE(element("hv-hud-mic")->isVisible());
}

TEST_F(HudViewTest, WidthSwapsIconAndTooltipAndIsStored) {
    listen();
    // The pointer is kept across the click: the button changes its state in place and is not
    // rebuilt, unlike the display menu's rows.
    auto* width = element<kit::IconButton>("hv-hud-width");
    EXPECT_EQ(width->state().icon, "chevrons-left-right");
    EXPECT_EQ(element("hv-hud-width-tip")->toolTip(), "Full screen width");
    click("hv-hud-width");
    EXPECT_TRUE(preferences::load().hud_wide);
    EXPECT_EQ(width->state().icon, "chevrons-right-left");
    EXPECT_EQ(element("hv-hud-width-tip")->toolTip(), "Back to half width");
}

TEST_F(HudViewTest, CloseDismissesOnce) {
    listen();
    int notifications = 0;
    // Registered after listen(), so that call's notify is not counted. The second click finds the
    // window already dismissed and must not notify again, which leaves the count at 1.
    entity::observe(m_main, m_main, [&] { ++notifications; });
    click("hv-hud-close");
    click("hv-hud-close");
    EXPECT_TRUE(m_main->caption().state().hud_dismissed);
    EXPECT_EQ(notifications, 1);
}

TEST_F(HudViewTest, TheTitleBringsTheMainWindowBackOnTheLiveRow) {
    listen();
    // With nothing selected and the window minimized, both results below can only come from the
    // click.
    m_main->list().clear_selection();
    m_window->showMinimized();
    settle();
    click("hv-hud-title");
    EXPECT_FALSE(m_window->isMinimized());
    EXPECT_EQ(m_main->list().state().selected_id, "live-1");
    EXPECT_EQ(m_main->sessions().viewed.id, "live-1");
}

TEST_F(HudViewTest, TheDisplayMenuChecksAndSetsTheTextSize) {
    listen();
    click("hv-hud-display");
    ASSERT_NE(element("hv-hud-menu"), nullptr);
    EXPECT_TRUE(element("hv-hud-menu")->isVisible());
    // 260 is the root's height from SetUp, so the menu may be at most 208 px high and stays inside
    // the caption window.
    EXPECT_LE(element("hv-hud-menu")->maximumHeight(), 260 - 52);
    auto* std_row = element<QPushButton>("hv-hud-menu-size-0");
    auto* large_row = element<QPushButton>("hv-hud-menu-size-1");
    // The checked row is told by its icon; an unchecked row has a null one.
    EXPECT_FALSE(std_row->icon().isNull());
    EXPECT_TRUE(large_row->icon().isNull());
    click("hv-hud-menu-size-1");
    // The choice must reach both the running session's config and the stored preferences, or it
    // would be lost at the next start.
    EXPECT_FLOAT_EQ(m_main->live().config().font_scale, 1.2f);
    EXPECT_FLOAT_EQ(preferences::load().font_scale, 1.2f);
    settle();
    click("hv-hud-display");  // built anew: "Large" is the checked row now
    // Looked up again because the earlier row pointers belong to the menu that was replaced.
    EXPECT_TRUE(element<QPushButton>("hv-hud-menu-size-0")->icon().isNull());
    EXPECT_FALSE(element<QPushButton>("hv-hud-menu-size-1")->icon().isNull());
}

}  // namespace
}  // namespace halvet::ui
