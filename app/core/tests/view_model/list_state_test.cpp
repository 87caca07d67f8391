// A long list's state in core: tail splices keep measured heights, scrolls clamp, the end stays the end.
#include "app/core/view_model/list_state.h"

#include <gtest/gtest.h>

namespace halvet {
namespace {

TEST(ListState, TailSplicesKeepTheHeightsOfItemsThatStay) {
    ListState list(10);
    EXPECT_TRUE(list.splice_to(5));
    for (int item = 0; item < 5; ++item) {
        list.set_item_height(item, 20 + item);
    }
    EXPECT_FALSE(list.splice_to(5));  // same count: nothing spliced
    EXPECT_TRUE(list.splice_to(7));   // two new items at the estimate
    EXPECT_EQ(list.content_height(), 20 + 21 + 22 + 23 + 24 + 10 + 10);
    EXPECT_FALSE(list.heights().measured(5));
    EXPECT_TRUE(list.splice_to(4));
    EXPECT_EQ(list.item_count(), 4);
    EXPECT_EQ(list.content_height(), 20 + 21 + 22 + 23);
    list.splice_to(6);  // regrown items are new: the estimate again
    EXPECT_EQ(list.content_height(), 20 + 21 + 22 + 23 + 10 + 10);
    EXPECT_TRUE(list.heights().measured(3));
}

TEST(ListState, ScrollsClampAndTheEndFollowsGrowth) {
    ListState list(100);
    list.splice_to(10);  // 1000 px
    list.set_viewport_height(300);
    EXPECT_EQ(list.max_offset(), 700);
    EXPECT_EQ(list.offset(), 0);

    list.scroll_to_item(3, 40);
    EXPECT_EQ(list.offset(), 340);
    EXPECT_EQ(list.top_item(), 3);
    EXPECT_EQ(list.offset_in_top_item(), 40);
    EXPECT_EQ(list.distance_to_end(), 360);

    list.scroll_to_item(9);  // the last item cannot reach the top: clamped to the end
    EXPECT_EQ(list.offset(), 700);

    list.scroll_to_offset(-50);
    EXPECT_EQ(list.offset(), 0);
    list.scroll_to_offset(5000);
    EXPECT_EQ(list.offset(), 700);

    // Past the last item means the end, and stays the end as items come and grow.
    list.scroll_to_item(list.item_count());
    list.splice_to(12);
    list.set_item_height(11, 250);
    EXPECT_EQ(list.offset(), list.max_offset());
    EXPECT_EQ(list.distance_to_end(), 0);

    // A position in the middle stays where it is when items are appended.
    list.scroll_to_offset(200);
    list.splice_to(15);
    EXPECT_EQ(list.offset(), 200);
}

TEST(ListState, ShortAndEmptyListsHaveNoOffset) {
    ListState list(30);
    list.set_viewport_height(300);
    EXPECT_EQ(list.max_offset(), 0);
    list.scroll_to_item(0);
    EXPECT_EQ(list.offset(), 0);
    EXPECT_EQ(list.top_item(), 0);
    list.splice_to(3);
    list.scroll_to_offset(80);
    EXPECT_EQ(list.offset(), 0);
    EXPECT_EQ(list.distance_to_end(), 0);
}

}  // namespace
}  // namespace halvet
