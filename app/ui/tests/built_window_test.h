// A main window as StartupHost builds it, on a temporary data folder with the English UI and refusing channels, its
// timers on a manual clock that counts its wake-ups. A test adds its services before the window opens, or its rows
// after.
//
//   class MyTest : public testing::BuiltWindowTest {
//       void before_open() override { entity::globals::update<GlobalServices>(...); }
//   };
//   TEST_F(MyTest, X) { m_main->notify(); m_clock.advance(0); EXPECT_EQ(m_clock.wakes(), 1); }
#pragma once

#include "app/core/windows/main_window.h"
#include "app/ui/kit/root_view.h"
#include "app/ui/tests/fake_screens.h"
#include "app/ui/tests/main_window_ground.h"

#include <QtCore/QTemporaryDir>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <utility>

namespace halvet::ui::testing {

// The screen a built window opens on: a large one, or at a device scale above 1 the real screen, whose room in points
// the scale divides.
inline QRect test_screen() {
    const QScreen* shown = QGuiApplication::primaryScreen();
    return shown != nullptr && shown->devicePixelRatio() > 1 ? shown->geometry() : QRect(0, 0, 1920, 1080);
}

// A manual clock that counts the timer calls it fires: the window's wake-ups.
class WakeCountingClock : public entity::UiClock {
public:
    std::int64_t now_ms() const override { return m_inner.now_ms(); }
    entity::TimerId schedule(std::int64_t delay_ms, std::function<void()> fn) override {
        return m_inner.schedule(delay_ms, [this, fn = std::move(fn)] {
            ++m_wakes;
            fn();
        });
    }
    void cancel(entity::TimerId id) override { m_inner.cancel(id); }

    void advance(std::int64_t ms) { m_inner.advance(ms); }
    std::int64_t wakes() const { return m_wakes; }

private:
    entity::ManualUiClock m_inner;
    std::int64_t m_wakes = 0;
};

class BuiltWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Building the window resumes stored speaker work: the store looks in an empty temporary folder.
        ASSERT_TRUE(m_data.isValid());
        set_up_main_window_ground(m_data.path());
        ASSERT_NO_FATAL_FAILURE(before_open());
        ASSERT_TRUE(m_host.open_main_window(std::nullopt));
        m_window = m_host.main_window();
        m_main = m_window->findChild<MainWindow*>();
        m_root = qobject_cast<kit::RootView*>(m_window->centralWidget());
        ASSERT_NE(m_main, nullptr);
        ASSERT_NE(m_root, nullptr);
    }

    void TearDown() override { tear_down_main_window_ground(); }

    // Services the window should find when it is built.
    virtual void before_open() {}

    QTemporaryDir m_data;
    FakeScreens m_screens{{ScreenFrames{test_screen(), test_screen()}}};
    WakeCountingClock m_clock;
    ManualClockHost m_host{*static_cast<QApplication*>(QCoreApplication::instance()), m_screens, m_clock};
    QMainWindow* m_window = nullptr;
    MainWindow* m_main = nullptr;
    kit::RootView* m_root = nullptr;
};

}  // namespace halvet::ui::testing
