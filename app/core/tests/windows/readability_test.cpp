// The readability rules on plain numbers: a cut text, a squashed control, overlapping boxes, and contrast against the
// colour painted behind a text.
#include "app/core/windows/readability.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace halvet::windows::readability {
namespace {

TEST(ReadabilityRules, TextCutNamesTheSideItsBoxCuts) {
    struct Case {
        const char* name;
        TextFit fit;
        Cut cut;
    };
    const Case cases[] = {
        {"fits exactly", {.text_width = 100, .text_height = 17, .box_width = 100, .box_height = 17}, Cut::None},
        {"one pixel too narrow",
         {.text_width = 101, .text_height = 17, .box_width = 100, .box_height = 40},
         Cut::Width},
        {"shorter than the line",
         {.text_width = 40, .text_height = 17, .box_width = 100, .box_height = 4},
         Cut::Height},
        {"both: width reported first",
         {.text_width = 200, .text_height = 17, .box_width = 10, .box_height = 4},
         Cut::Width},
        {"an empty box cuts any text",
         {.text_width = 1, .text_height = 1, .box_width = 0, .box_height = 0},
         Cut::Width},
        {"elided on purpose, whole in the tooltip",
         {.text_width = 300, .text_height = 17, .box_width = 100, .box_height = 17, .elided_with_whole_tooltip = true},
         Cut::None},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text_cut(c.fit), c.cut) << c.name;
    }
}

TEST(ReadabilityRules, OverlapNeedsASharedAreaAndInsideNeedsEveryEdge) {
    const Box a{.x = 0, .y = 0, .width = 100, .height = 20};
    struct Case {
        const char* name;
        Box b;
        bool overlaps;
        bool in_a;
    };
    const Case cases[] = {
        {"same box", a, true, true},
        {"touching on the right edge", {.x = 100, .y = 0, .width = 50, .height = 20}, false, false},
        {"touching below", {.x = 0, .y = 20, .width = 100, .height = 20}, false, false},
        {"one pixel into it", {.x = 99, .y = 19, .width = 10, .height = 10}, true, false},
        {"within", {.x = 10, .y = 5, .width = 20, .height = 10}, true, true},
        {"one pixel past the bottom", {.x = 0, .y = 1, .width = 100, .height = 20}, true, false},
        {"empty box inside", {.x = 10, .y = 10, .width = 0, .height = 0}, false, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(overlap(a, c.b), c.overlaps) << c.name;
        EXPECT_EQ(overlap(c.b, a), c.overlaps) << c.name << " (swapped)";
        EXPECT_EQ(inside(c.b, a), c.in_a) << c.name;
    }
}

TEST(ReadabilityRules, ContrastRatioFollowsTheLuminanceOfBothColours) {
    EXPECT_DOUBLE_EQ(contrast_ratio({0, 0, 0}, {255, 255, 255}), 21.0);
    EXPECT_DOUBLE_EQ(contrast_ratio({255, 255, 255}, {0, 0, 0}), 21.0);
    EXPECT_DOUBLE_EQ(contrast_ratio({118, 118, 118}, {118, 118, 118}), 1.0);
    // Known pairs: #767676 on white is the lightest grey that reaches 4.5:1, #777777 falls just short.
    EXPECT_NEAR(contrast_ratio({0x76, 0x76, 0x76}, {255, 255, 255}), 4.54, 0.01);
    EXPECT_LT(contrast_ratio({0x77, 0x77, 0x77}, {255, 255, 255}), 4.5);
    // Green weighs most: pure green on black reads far better than pure blue on black.
    EXPECT_GT(contrast_ratio({0, 255, 0}, {0, 0, 0}), 15.0);
    EXPECT_LT(contrast_ratio({0, 0, 255}, {0, 0, 0}), 2.5);
}

TEST(ReadabilityRules, LargeTextNeedsLessContrastFrom18Px) {
    struct Case {
        double ratio;
        int px;
        bool meets;
    };
    const Case cases[] = {{4.5, 13, true}, {4.49, 13, false}, {3.2, 17, false},
                          {3.2, 18, true}, {3.0, 24, true},   {2.99, 24, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(meets_contrast(c.ratio, c.px), c.meets) << c.ratio << " at " << c.px << " px";
    }
}

TEST(ReadabilityRules, TranslucentTextIsJudgedAsItLooksOnWhatIsBehindIt) {
    EXPECT_EQ(over({10, 20, 30, 255}, {200, 200, 200}), (Rgb{10, 20, 30}));
    EXPECT_EQ(over({10, 20, 30, 0}, {200, 200, 200}), (Rgb{200, 200, 200}));
    EXPECT_EQ(over({0, 0, 0, 128}, {255, 255, 255}), (Rgb{127, 127, 127}));
    // Black text at 40% on white: a pale grey that no longer reads, though black on white would.
    const Rgb faint = over({0, 0, 0, 102}, {255, 255, 255});
    EXPECT_LT(contrast_ratio(faint, {255, 255, 255}), 4.5);
}

TEST(ReadabilityRules, DominantColourIsThePaintedBackgroundNotTheGlyphs) {
    // A dark panel with light glyphs and their anti-aliased edges: each edge shade is rarer than the panel.
    std::vector<Rgb> pixels(60, Rgb{20, 20, 20});
    pixels.insert(pixels.end(), 25, Rgb{240, 240, 240});
    for (int shade = 30; shade < 230; shade += 10) {
        pixels.push_back({shade, shade, shade});
    }
    EXPECT_EQ(dominant_colour(pixels), (Rgb{20, 20, 20}));
    EXPECT_EQ(dominant_colour({}), (Rgb{0, 0, 0}));
}

double hue_degrees(Rgb x) {
    return std::atan2(std::sqrt(3.0) * (x.g - x.b), 2.0 * x.r - x.g - x.b) * 180 / std::numbers::pi;
}

TEST(ReadabilityRules, LegibleInkMovesOnlyTheLightnessAndOnlyAsFarAsItMust) {
    const Rgb white{255, 255, 255};
    const Rgb near_black{10, 10, 10};
    struct Case {
        const char* name;
        Rgb ink;
        Rgb behind;
        double needed;
    };
    const Case cases[] = {
        {"a status red on white", {0xef, 0x44, 0x44}, white, 4.5},
        {"a status yellow on a muted chip", {0xea, 0xb3, 0x08}, {0xf4, 0xf4, 0xf5}, 4.5},
        {"a status red on its own dark tint", {0xdc, 0x26, 0x26}, {0x25, 0x13, 0x15}, 4.5},
        {"a dark blue on near-black", {0x25, 0x63, 0xeb}, near_black, 4.5},
        {"large text needs less", {0x4d, 0xa3, 0xff}, white, 3.0},
    };
    for (const Case& c : cases) {
        const Rgb out = legible_on(c.ink, c.behind, c.needed);
        const double ratio = contrast_ratio(out, c.behind);
        EXPECT_GE(ratio, c.needed) << c.name;
        // No further than needed: a little over, never far past.
        EXPECT_LT(ratio, c.needed + 0.3) << c.name;
        // The same hue, as near as whole channels allow.
        const double turn = std::abs(hue_degrees(out) - hue_degrees(c.ink));
        EXPECT_LT(std::min(turn, 360 - turn), 12.0) << c.name;
    }
    // What reads already is left alone; where nothing reaches the ratio, the end that reads best.
    EXPECT_EQ(legible_on({0x09, 0x09, 0x0b}, white, 4.5), (Rgb{0x09, 0x09, 0x0b}));
    EXPECT_EQ(legible_on({0x80, 0x80, 0x80}, {0x76, 0x76, 0x76}, 30.0), (Rgb{0, 0, 0}));
    EXPECT_EQ(legible_on({0x70, 0x70, 0x70}, {0x30, 0x30, 0x30}, 30.0), (Rgb{255, 255, 255}));
}

TEST(ReadabilityRules, LegibleSpeakerColoursStayApartFromEachOther) {
    // The speaker palette and the own-voice blue, as text on the light and the dark theme's ground.
    const std::vector<Rgb> speakers = {{0xff, 0x6b, 0x5e}, {0x2b, 0xd5, 0xe4}, {0xbe, 0xd6, 0x28},
                                       {0xfc, 0x78, 0xc8}, {0x22, 0xba, 0x80}, {0xf0, 0xa7, 0x26},
                                       {0xc1, 0xb1, 0xfc}, {0xfd, 0xb5, 0xb3}, {0x4d, 0xa3, 0xff}};
    for (const Rgb ground : {Rgb{255, 255, 255}, Rgb{0x0a, 0x0a, 0x0a}}) {
        std::vector<Rgb> inks;
        for (const Rgb& speaker : speakers) {
            inks.push_back(legible_on(speaker, ground, 4.5));
        }
        for (std::size_t i = 0; i < inks.size(); ++i) {
            for (std::size_t j = i + 1; j < inks.size(); ++j) {
                const double apart = std::hypot(inks[i].r - inks[j].r, inks[i].g - inks[j].g, inks[i].b - inks[j].b);
                EXPECT_GT(apart, 40.0) << "speakers " << i << " and " << j << " on " << ground.r;
            }
        }
    }
}

}  // namespace
}  // namespace halvet::windows::readability
