// The caption window's size and place: widths by screen and mode, heights by caption layout in float, the screen a
// remembered origin picks, both origins with their clamps, the anchored resize, and the screen tracking's refit.
#include "app/core/windows/hud/hud_geometry.h"

#include "app/core/windows/hud/hud_state.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace halvet::windows::hud {
namespace {

using main::CaptionLayout;
using main::WindowFrame;

HudScreen screen(WindowFrame frame, WindowFrame visible) {
    return HudScreen{.frame = frame, .visible = visible};
}

TEST(HudGeometry, WidthByVisibleWidthAndMode) {
    struct Case {
        std::optional<double> visible_width;
        HudWidthMode mode;
        double expected;
    };
    const std::vector<Case> cases = {
        {500, HudWidthMode::Narrow, 420}, {500, HudWidthMode::Wide, 500},   {1440, HudWidthMode::Narrow, 720},
        {1440, HudWidthMode::Wide, 1440}, {839, HudWidthMode::Narrow, 420}, {841, HudWidthMode::Narrow, 421},
        {300, HudWidthMode::Narrow, 300}, {300, HudWidthMode::Wide, 300},   {std::nullopt, HudWidthMode::Wide, 560},
        {0, HudWidthMode::Narrow, 560},   {-5, HudWidthMode::Narrow, 560},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hud_width(c.visible_width, c.mode), c.expected)
            << c.visible_width.value_or(-1) << " " << static_cast<int>(c.mode);
    }
}

TEST(HudGeometry, HeightByCaptionLayoutInFloat) {
    struct Case {
        CaptionLayout layout;
        float expected;
    };
    const std::vector<Case> cases = {
        {{.rows = 0, .translation_first = true, .font_scale = 1.0F}, 152},
        {{.rows = 1, .translation_first = false, .font_scale = 1.0F}, 206},
        {{.rows = 1, .translation_first = true, .font_scale = 1.0F}, 206},
        {{.rows = 2, .translation_first = false, .font_scale = 1.0F}, 260},
        {{.rows = 2, .translation_first = true, .font_scale = 1.0F}, 272},
        {{.rows = 1, .translation_first = false, .font_scale = 1.2F}, 230},  // 231 if the scale were widened
        {{.rows = 0, .translation_first = false, .font_scale = 1.2F}, 166},  // 165.2 rounded up
        {{.rows = 2, .translation_first = true, .font_scale = 1.45F}, 356},  // 355.7 rounded up
        {{.rows = 1, .translation_first = false, .font_scale = 1.45F}, 260},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hud_height(c.layout), c.expected)
            << c.layout.rows << " rows, first " << c.layout.translation_first << " at " << c.layout.font_scale;
    }
}

class HudPlacement : public ::testing::Test {
protected:
    // The main display and a smaller one to its right.
    const HudScreen main_display = screen({0, 0, 1440, 900}, {0, 25, 1440, 875});
    const HudScreen side_display = screen({1440, 0, 1024, 768}, {1440, 0, 1024, 740});
    const CaptionLayout translate{.rows = 1, .translation_first = false, .font_scale = 1.0F};
};

TEST_F(HudPlacement, DefaultAtTheTopRightOfTheMainWindowsScreen) {
    const HudScreens screens{.all = {screen({0, 0, 1440, 875}, {0, 0, 1440, 875})},
                             .main_window = screen({0, 0, 1440, 875}, {0, 0, 1440, 875})};
    const HudTarget target = hud_target(screens, std::nullopt, HudWidthMode::Narrow, translate);
    EXPECT_EQ(target.width, 720);
    EXPECT_EQ(target.height, 206);
    EXPECT_EQ(target.origin, (HudPoint{700, 20}));
    EXPECT_FALSE(target.remembered);

    // Wide: the whole visible width, the margin clamped away.
    EXPECT_EQ(hud_target(screens, std::nullopt, HudWidthMode::Wide, translate).origin, (HudPoint{0, 20}));
}

TEST_F(HudPlacement, ScreenChoiceAndOrigins) {
    const HudScreens both{.all = {main_display, side_display}, .main_window = side_display, .main = main_display};
    struct Case {
        const char* name;
        HudScreens screens;
        std::optional<std::array<float, 2>> last;
        std::optional<HudPoint> origin;
        bool remembered;
    };
    const std::vector<Case> cases = {
        {"remembered on the main display", both, std::array<float, 2>{100, 300}, HudPoint{100, 300}, true},
        {"detached screen: default on the main window's screen", both, std::array<float, 2>{5000, 100},
         HudPoint{1440 + 1024 - 512 - 20, 20}, false},
        {"a frame's left edge lies inside, its right one outside", both, std::array<float, 2>{1440, 700},
         HudPoint{1440, 740 - 206}, true},
        {"a frame's bottom edge lies outside", both, std::array<float, 2>{100, 900},
         HudPoint{1440 + 1024 - 512 - 20, 20}, false},
        {"near the right edge: pulled back", both, std::array<float, 2>{2300, 100}, HudPoint{1440 + 1024 - 512, 100},
         true},
        {"below the visible frame: raised", both, std::array<float, 2>{100, 890}, HudPoint{100, 25 + 875 - 206}, true},
        {"above the visible frame: lowered", both, std::array<float, 2>{100, 5}, HudPoint{100, 25}, true},
        {"no main window screen: the primary", HudScreens{.all = {main_display}, .main = main_display}, std::nullopt,
         HudPoint{1440 - 720 - 20, 45}, false},
        {"no screen at all: no origin", HudScreens{}, std::array<float, 2>{100, 100}, std::nullopt, false},
    };
    for (const Case& c : cases) {
        const HudTarget target = hud_target(c.screens, c.last, HudWidthMode::Narrow, translate);
        EXPECT_EQ(target.origin, c.origin) << c.name;
        EXPECT_EQ(target.remembered, c.remembered) << c.name;
    }
    EXPECT_EQ(hud_target(HudScreens{}, std::nullopt, HudWidthMode::Narrow, translate).width, 560);
}

TEST_F(HudPlacement, ATallWindowsDefaultYIsNotClamped) {
    const WindowFrame low{0, 0, 800, 200};
    EXPECT_EQ(default_origin(low, 420), (HudPoint{360, 20}));
    // A remembered one is kept at the top when the window is taller than the frame.
    EXPECT_EQ(clamped_origin({10, 150}, low, 420, 356), (HudPoint{10, 0}));
}

TEST_F(HudPlacement, AnchoredResizeKeepsTheTopEdgeAndStaysOnScreen) {
    const WindowFrame visible{0, 25, 1440, 875};
    // Larger text: taller, same top-left corner.
    EXPECT_EQ(anchored_frame({700, 45, 720, 206}, visible, 720, 230), (WindowFrame{700, 45, 720, 230}));
    // Wide at the right edge: moves left instead of growing past the edge.
    EXPECT_EQ(anchored_frame({700, 45, 720, 206}, visible, 1440, 206), (WindowFrame{0, 45, 1440, 206}));
    // Without a screen the x stays.
    EXPECT_EQ(anchored_frame({1700, 45, 720, 206}, std::nullopt, 560, 206), (WindowFrame{1700, 45, 560, 206}));
}

TEST(HudScreenTracking, RefitsOnlyAfterEightSteadyChecksOnAScreenOfAnotherSize) {
    HudState state;
    const WindowFrame first{0, 25, 1440, 875};
    const WindowFrame second{1440, 0, 1024, 740};
    EXPECT_FALSE(track_screen(state, {700, 45}, first));  // the first check stores the screen
    EXPECT_EQ(state.hud_screen_frame, first);
    // Dragged onto the other screen: moving checks never refit.
    for (double x : {900.0, 1200.0, 1500.0, 1700.0}) {
        EXPECT_FALSE(track_screen(state, {x, 45}, second));
        EXPECT_EQ(state.hud_origin_steady, 0u);
    }
    // Let go: a jitter under half a point counts as still.
    for (int check = 1; check <= 7; ++check) {
        EXPECT_FALSE(track_screen(state, {1700 + 0.4 * (check % 2), 45}, second)) << check;
    }
    EXPECT_TRUE(track_screen(state, {1700, 45}, second));
    EXPECT_EQ(state.hud_screen_frame, second);
    EXPECT_EQ(state.hud_origin_steady, 0u);
    // Still on the same screen: nothing more.
    for (int check = 0; check < 20; ++check) {
        EXPECT_FALSE(track_screen(state, {1700, 45}, second));
    }
}

}  // namespace
}  // namespace halvet::windows::hud
