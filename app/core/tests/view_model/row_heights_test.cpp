// The height model of a long list: offsets and row lookups over measured and estimated rows.
#include "app/core/view_model/row_heights.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace halvet::kit {
namespace {

// A row covers the pixels from its offset up to, but not including, the next offset, so y 9 is row
// 0 and y 10 is row 1. Row 3 has no height and is never found: y 50 gives row 4. A y outside the
// content gives the first or last row, and an empty list gives -1.
TEST(RowHeights, OffsetsAndLookupsFollowMeasuredRows) {
    RowHeights rows(10);
    EXPECT_EQ(rows.row_at(0), -1);
    rows.append(5);
    rows.set_height(1, 30);
    rows.set_height(3, 0);
    // Heights 10 30 10 0 10.
    EXPECT_EQ(rows.total(), 60);
    struct Case {
        std::int64_t y;
        int row;
    };
    for (const Case c : {Case{-5, 0}, Case{0, 0}, Case{9, 0}, Case{10, 1}, Case{39, 1}, Case{40, 2}, Case{49, 2},
                         Case{50, 4}, Case{59, 4}, Case{500, 4}}) {
        EXPECT_EQ(rows.row_at(c.y), c.row) << "y " << c.y;
    }
    EXPECT_EQ(rows.offset_of(4), 50);

    // Invalidated rows keep their last height until measured again.
    rows.invalidate_all();
    EXPECT_FALSE(rows.measured(1));
    EXPECT_EQ(rows.height(1), 30);
    // A new estimate applies to rows never measured, not to measured ones awaiting a new measurement.
    rows.set_height(1, 30);
    rows.set_estimate(20);
    // Row 1 was measured again and keeps 30. Row 3, invalidated and not measured since, counts
    // with the new 20 like rows 0, 2 and 4.
    EXPECT_EQ(rows.total(), 20 + 30 + 20 + 20 + 20);
}

TEST(RowHeights, MatchesPlainSumsOverRandomEditsAndAppends) {
    // A fixed seed gives the same edits on every run, so a failure can be repeated.
    std::mt19937 random(7);
    RowHeights rows(40);
    std::vector<int> plain;
    for (int step = 0; step < 400; ++step) {
        if (step % 3 == 0) {
            const int count = static_cast<int>(random() % 7);
            rows.append(count);
            plain.insert(plain.end(), static_cast<std::size_t>(count), 40);
        } else if (!plain.empty()) {
            const int row = static_cast<int>(random() % plain.size());
            // Heights run from 0 to 119, so rows without height occur too.
            const int height = static_cast<int>(random() % 120);
            rows.set_height(row, height);
            plain[static_cast<std::size_t>(row)] = height;
        }
    }
    ASSERT_EQ(rows.size(), static_cast<int>(plain.size()));
    std::int64_t sum = 0;
    for (int row = 0; row < rows.size(); ++row) {
        ASSERT_EQ(rows.offset_of(row), sum) << row;
        // A row without height covers no pixel, so no y leads to it. For the others the first and
        // the last pixel are looked up.
        if (plain[static_cast<std::size_t>(row)] > 0) {
            ASSERT_EQ(rows.row_at(sum), row);
            ASSERT_EQ(rows.row_at(sum + plain[static_cast<std::size_t>(row)] - 1), row);
        }
        sum += plain[static_cast<std::size_t>(row)];
    }
}

TEST(RowHeights, TruncateKeepsTheOffsetsOfTheRowsBefore) {
    RowHeights rows(10);
    rows.append(13);
    for (int row = 0; row < 13; ++row) {
        rows.set_height(row, row + 1);
    }
    rows.truncate(6);
    ASSERT_EQ(rows.size(), 6);
    EXPECT_EQ(rows.total(), 1 + 2 + 3 + 4 + 5 + 6);
    // The new rows start at the estimate of 10 and not at the heights 7, 8 and 9 that were cut
    // off.
    rows.append(3);
    EXPECT_EQ(rows.total(), 21 + 30);
    EXPECT_EQ(rows.row_at(21), 6);
    rows.set_height(7, 1);
    EXPECT_EQ(rows.offset_of(8), 21 + 10 + 1);
    rows.truncate(0);
    EXPECT_EQ(rows.row_at(0), -1);
}

}  // namespace
}  // namespace halvet::kit
