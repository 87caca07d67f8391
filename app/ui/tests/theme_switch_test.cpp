// Widgets built in the light theme take the dark one when the appearance changes at run time, the way the View menu
// changes it: each one, drawn again, shows the dark theme's colour of its role.
#include "app/core/windows/main/toolbar/toolbar_controller.h"
#include "app/ui/kit/style.h"
#include "app/ui/menus.h"
#include "app/ui/shared/element_id.h"
#include "app/ui/tests/recording_window_ground.h"

#include <QtGui/QImage>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace halvet::ui {
namespace {

// True when some pixel of `widget`, drawn now, is `colour` (antialiased text reaches it in its stems).
bool widget_shows_colour(QWidget& widget, const QColor& colour) {
    const QImage image = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const auto near = [](int a, int b) { return std::abs(a - b) <= 6; };
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (near(pixel.red(), colour.red()) && near(pixel.green(), colour.green()) &&
                near(pixel.blue(), colour.blue())) {
                return true;
            }
        }
    }
    return false;
}

// The first label under `root` whose text contains `text`.
QLabel* label_containing(const QWidget& root, const QString& text) {
    for (QLabel* label : root.findChildren<QLabel*>()) {
        if (label->isVisible() && label->text().contains(text)) {
            return label;
        }
    }
    return nullptr;
}

struct ThemedWidgetCase {
    std::string what;
    std::function<QWidget*(const QWidget& window)> find;
    kit::Ink ink;  // the role it is drawn in
};

class ThemeSwitchTest : public testing::RecordingWindowTest {
protected:
    void TearDown() override {
        menus::set_appearance(AppearanceMode::Light, app());
        RecordingWindowTest::TearDown();
    }
    static QApplication& app() { return *static_cast<QApplication*>(QCoreApplication::instance()); }
};

// Each widget is looked up after the switch: rows built again are new widgets.
void expect_dark_colours(const QWidget& window, const std::vector<ThemedWidgetCase>& cases) {
    for (const ThemedWidgetCase& c : cases) {
        SCOPED_TRACE(c.what);
        QWidget* widget = c.find(window);
        ASSERT_NE(widget, nullptr);
        ASSERT_TRUE(widget->isVisible());
        EXPECT_TRUE(widget_shows_colour(*widget, c.ink.colour())) << c.ink.colour().name().toStdString();
    }
}

TEST_F(ThemeSwitchTest, WidgetsBuiltInTheLightThemeTakeTheDarkOne) {
    m_host.load_all_themes();
    menus::set_appearance(AppearanceMode::Light, app());
    ASSERT_FALSE(windows::theme::active_theme().dark_mode);
    ASSERT_NO_FATAL_FAILURE(start_meeting());
    say_four_turns();
    ASSERT_TRUE(pump_until([&] { return committed_turns() == 4 && live_rows() == 4; }));

    menus::set_appearance(AppearanceMode::Dark, app());
    ASSERT_TRUE(windows::theme::active_theme().dark_mode);
    QApplication::processEvents();
    expect_dark_colours(
        *m_window,
        {
            {"a live row's translation line",
             [](const QWidget& window) { return find_element<QWidget>(window, "hv-live-turn-0"); },
             kit::foreground_ink()},
            {"the turn counter", [](const QWidget& window) { return label_containing(window, "4 turns"); },
             kit::muted_ink()},
            {"a list row's tag chip", [](const QWidget& window) { return label_containing(window, "Interpretation"); },
             kit::Ink{"muted.background", "secondary.background"}},
        });

    // The new-meeting menu, built when it first opens, opens only while nothing records.
    ASSERT_NO_FATAL_FAILURE(end_meeting());
    m_main->toolbar().toggle_new_meeting_menu();
    QApplication::processEvents();
    expect_dark_colours(*m_window,
                        {{"a new-meeting menu row",
                          [](const QWidget& window) { return find_element<QWidget>(window, "hv-new-translate"); },
                          kit::foreground_ink()}});
    m_main->toolbar().close_new_meeting_menu();
}

}  // namespace
}  // namespace halvet::ui
