/*
 * Checks that a requested window size is centred on the main display and cut down to it, and that
 * saved bounds are moved or shrunk to fit the displays.
 */
#include "app/core/windows/main/window_bounds.h"

#include <gtest/gtest.h>

namespace halvet {
namespace {

using windows::shared::centered_visible;
using windows::shared::fit_bounds_to_visible;

TEST(WindowBounds, CenteredOnTheMainDisplayAndReducedToIt) {
    // The display starts at y 25, so centring has to add its origin: 25 + (1055 - 860) / 2 =
    // 122.5.
    const QRectF main(0, 25, 1920, 1055);
    EXPECT_EQ(centered_visible(1360, 860, main), QRectF(280, 122.5, 1360, 860));
    EXPECT_EQ(centered_visible(2400, 860, main), QRectF(0, 122.5, 1920, 860));
    EXPECT_EQ(centered_visible(1360, 860, std::nullopt), QRectF(0, 0, 1360, 860));
}

TEST(WindowBounds, SavedBoundsFittedToTheDisplays) {
    const QRectF left(0, 0, 1920, 1080);
    const QRectF right(1920, 0, 1280, 800);
    const std::vector<QRectF> displays = {left, right};
    struct Case {
        const char* name;
        QRectF saved;
        QRectF expected;
    };
    // The tie spans x 1820 to 2020, 100 on each display. The rectangle that touches no display is
    // centred on `left`: (1920 - 1000) / 2 = 460, (1080 - 700) / 2 = 190.
    const Case cases[] = {
        {"inside stays", QRectF(100, 100, 1000, 700), QRectF(100, 100, 1000, 700)},
        {"mostly on the right display", QRectF(1800, 50, 1000, 700), QRectF(1920, 50, 1000, 700)},
        {"larger than the display", QRectF(2000, 0, 1600, 1000), QRectF(1920, 0, 1280, 800)},
        {"equal overlap takes the later display", QRectF(1820, 0, 200, 100), QRectF(1920, 0, 200, 100)},
        {"off every display", QRectF(5000, 5000, 1000, 700), QRectF(460, 190, 1000, 700)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fit_bounds_to_visible(c.saved, displays, left), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace halvet
