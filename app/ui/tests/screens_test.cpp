/*
 * Checks where windows are placed on the screens and how much of a native window is hidden. Fake
 * screens and a fake list of covering windows stand in for the desktop, so every expected
 * rectangle and ratio can be worked out from the frames below; one test compares the real system
 * screens with Qt instead. Calls from another thread must return empty answers, without asking for
 * covering windows.
 */
#include "app/ui/main/screens.h"

#include "app/ui/settings/settings_windows.h"
#include "app/ui/startup_host.h"
#include "app/ui/tests/fake_screens.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

namespace halvet::ui {
namespace {

using testing::FakeCoveringWindows;
using testing::FakeScreens;

// A primary screen with a top panel, and a smaller one to its right.
const ScreenFrames kLeft{QRectF(0, 0, 1920, 1080), QRectF(0, 32, 1920, 1048)};
// The second rectangle is the part left free by panels: 40 pixels are taken at the bottom here, 32
// at the top on the left screen.
const ScreenFrames kRight{QRectF(1920, 0, 1280, 800), QRectF(1920, 0, 1280, 760)};

nlohmann::json other_window(double x, double y, double width, double height) {
    return {{"layer", 0}, {"owner_pid", 1}, {"bounds", {{"X", x}, {"Y", y}, {"Width", width}, {"Height", height}}}};
}

TEST(Screens, SystemScreensAnswerOnlyOnTheUiThread) {
    const Screens& screens = system_screens();
    ASSERT_NE(QGuiApplication::primaryScreen(), nullptr);
    EXPECT_EQ(main_visible_area(screens), QRectF(QGuiApplication::primaryScreen()->availableGeometry()));
    EXPECT_EQ(screens.screens().size(), static_cast<std::size_t>(QGuiApplication::screens().size()));

    // Both variables start with values the calls must overwrite, so an empty result cannot come
    // from a call that never ran.
    std::optional<ScreenFrames> main_off_thread = ScreenFrames{};
    std::size_t screens_off_thread = 1;
    std::thread([&] {
        main_off_thread = screens.main_screen();
        screens_off_thread = screens.screens().size();
    }).join();
    EXPECT_EQ(main_off_thread, std::nullopt);
    EXPECT_EQ(screens_off_thread, 0u);
}

TEST(Screens, StartupPlacesTheWindowsOnTheScreens) {
    struct Case {
        const char* name;
        std::optional<std::array<float, 4>> saved;
        QRect expected;
    };
    // Centring uses the free area: x = (1920 - 1360) / 2 = 280 and y = 32 + (1048 - 860) / 2 =
    // 126. In the second case 2800 + 1000 passes the right edge at 3200, so x moves back to 2200.
    const Case cases[] = {
        {"no saved bounds: default size centred on the primary", std::nullopt, QRect(280, 126, 1360, 860)},
        {"saved on the right screen, partly off its edge", std::array<float, 4>{2800, 100, 1000, 600},
         QRect(2200, 100, 1000, 600)},
        {"saved on a screen no longer connected", std::array<float, 4>{5000, 100, 1000, 600},
         QRect(460, 256, 1000, 600)},
    };
    const FakeScreens screens({kLeft, kRight});
    for (const auto& c : cases) {
        EXPECT_EQ(main_window_bounds(screens, c.saved), c.expected) << c.name;
    }
    EXPECT_EQ(settings_window_bounds(screens), QRect(440, 176, 1040, 760));
    EXPECT_EQ(settings_window_bounds(FakeScreens({})), QRect(0, 0, 1040, 760));
}

TEST(Screens, NativeWindowCoverAndScreen) {
    const FakeScreens screens({kLeft, kRight});
    QWidget window;
    window.setGeometry(1520, 100, 800, 600);
    window.show();
    auto covering = std::make_shared<FakeCoveringWindows>();
    const NativeWindow native(window, screens, covering);

    // Straddling both screens: nothing off-screen, so only covering windows count.
    EXPECT_FLOAT_EQ(native.obscured_ratio(), 0);
    covering->list = std::vector<nlohmann::json>{other_window(1520, 100, 400, 600)};
    // The other window covers 400 of the 800 pixels in width at full height, hence half.
    EXPECT_FLOAT_EQ(native.obscured_ratio(), 0.5);
    window.move(1620, 100);
    // From 1620 to 2420, 300 pixels lie on the left screen and 500 on the right, so the larger
    // share decides.
    EXPECT_EQ(native.screen(), kRight);
    window.move(1520, 100);

    // Without a window list, the half beyond the only screen is what counts.
    const FakeScreens one_screen({kLeft});
    EXPECT_FLOAT_EQ(NativeWindow(window, one_screen, nullptr).obscured_ratio(), 0.5);

    covering->asked = 0;
    float off_thread = 1;
    std::thread([&] { off_thread = native.obscured_ratio(); }).join();
    EXPECT_FLOAT_EQ(off_thread, 0);
    EXPECT_EQ(covering->asked, 0);

    window.move(5000, 5000);
    EXPECT_EQ(native.screen(), std::nullopt);
}

}  // namespace
}  // namespace halvet::ui
