// Caption line sizes by text size and emphasis, the long-name rule and the follow rule.
#include "app/core/windows/hud/line_metrics.h"

#include <gtest/gtest.h>

#include <string>

namespace halvet::windows::hud {
namespace {

TEST(HudLineMetrics, ScaleTheSourceAndPadTheNames) {
    const LineMetrics xl = line_metrics(1.45f, false);
    EXPECT_NEAR(xl.source.font_px, 23.2, 1e-5);
    EXPECT_NEAR(xl.source.line_px, 31.9, 1e-5);
    EXPECT_NEAR(xl.speaker_top_padding, 6.1625, 1e-5);
    EXPECT_FLOAT_EQ(kSpeakerNamePx, 10.5f);  // names keep their size at every scale

    const LineMetrics small = line_metrics(1.0f, true);
    EXPECT_FLOAT_EQ(small.source.font_px, 12.5f);
    EXPECT_FLOAT_EQ(small.source.line_px, 18.0f);
    EXPECT_FLOAT_EQ(small.speaker_top_padding, 2.25f);
    EXPECT_FLOAT_EQ(small.large.line_px, 22.0f);
    EXPECT_FLOAT_EQ(small.min_row_px, 22.0f);
}

TEST(HudLineMetrics, LongNamesGetATooltip) {
    struct Case {
        std::string name;
        float width;
        bool tooltip;
    };
    const Case cases[] = {
        {"Abcdefghijk", 63.525f, false},                         // 11 Latin letters
        {"Abcdefghijkl", 69.3f, true},                           // 12
        {"王小明张三丰", 63.0f, false},                          // 6 wide characters
        {"王小明张三丰李", 73.5f, true},                         // 7
        {"\xea\xb9\x80\xec\x98\x81\xed\x9d\xac", 31.5f, false},  // Hangul syllables are wide
        {"", 0.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(name_width_estimate(c.name), c.width, 1e-3);
        EXPECT_EQ(name_needs_tooltip(c.name), c.tooltip);
    }
}

TEST(HudLineMetrics, FollowsWithinSixPixelsOfTheBottom) {
    EXPECT_TRUE(follows_newest(0, 0));  // nothing to scroll
    EXPECT_TRUE(follows_newest(0, -3));
    EXPECT_TRUE(follows_newest(-200, 200));   // at the bottom
    EXPECT_TRUE(follows_newest(-194, 200));   // 6 px above it
    EXPECT_FALSE(follows_newest(-193, 200));  // 7 px
    EXPECT_FALSE(follows_newest(0, 200));     // at the top
}

}  // namespace
}  // namespace halvet::windows::hud
