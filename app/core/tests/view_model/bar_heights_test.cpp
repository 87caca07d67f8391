/*
 * Checks the rule that spares redraws of animated bars. bars_moved_visibly compares the heights
 * last drawn with the new ones and asks for a redraw when a bar moved by half a pixel or the
 * number of bars changed. A table fixes that limit, then a simulation runs the level meter and the
 * speaking bars through it tick by tick.
 */
#include "app/core/view_model/bar_heights.h"

#include "app/core/live/turn_row.h"
#include "app/core/windows/main/toolbar/recording_rules.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

namespace halvet {
namespace {

TEST(BarHeights, BarsAreDrawnAgainOnlyForAMoveOfHalfAPixel) {
    const std::vector<float> shown{2, 7, 6, 4.5F};
    struct Case {
        const char* name;
        std::vector<float> next;
        bool moved;
    };
    // Each bar is judged alone: four bars that each rise by 0.4 stay as drawn, while one going
    // from 4.5 to 5 is redrawn, since exactly half a pixel counts.
    const Case cases[] = {
        {"the same bars", shown, false},
        {"every bar a little higher", {2.4F, 7.4F, 6.4F, 4.9F}, false},
        {"one bar half a pixel higher", {2, 7, 6, 5}, true},
        {"one bar half a pixel lower", {2, 6.5F, 6, 4.5F}, true},
        {"silence after speech", {2, 2, 2, 2}, true},
        {"another number of bars", {2, 7, 6}, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bars_moved_visibly(shown, c.next), c.moved) << c.name;
    }
}

// Bars that creep by steps too small to show, redrawn by the rule, never lag what they show by half a pixel, and
// skip some of the UI tick's redraws.
TEST(BarHeights, CreepingBarsNeverLagByAVisibleStep) {
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas below cannot capture anything.
        std::vector<float> (*heights)(int tick);
    };
    const Case cases[] = {
        {"a level meter rising",
         [](int tick) {
             const auto bars = windows::main::eq_bar_heights(static_cast<float>(tick) * 0.01F);
             return std::vector<float>(bars.begin(), bars.end());
         }},
        {"speaking bars",
         [](int tick) {
             const auto bars = live::speaking_bar_heights(static_cast<float>(tick) * 0.05F);
             return std::vector<float>(bars.begin(), bars.end());
         }},
    };
    for (const Case& c : cases) {
        std::vector<float> drawn = c.heights(0);
        int redraws = 0;
        constexpr int kTicks = 100;
        for (int tick = 1; tick <= kTicks; ++tick) {
            const std::vector<float> next = c.heights(tick);
            // The reference moves only on a redraw. Comparing with the previous tick instead would
            // let steps of 0.1 pixel add up unseen.
            if (bars_moved_visibly(drawn, next)) {
                drawn = next;
                ++redraws;
            }
            for (std::size_t i = 0; i < next.size(); ++i) {
                EXPECT_LT(std::abs(drawn[i] - next[i]), 0.5F) << c.name << " tick " << tick;
            }
        }
        EXPECT_LT(redraws, kTicks) << c.name;
    }
}

}  // namespace
}  // namespace halvet
