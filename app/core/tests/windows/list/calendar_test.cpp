// The calendar's day numbers, ranges, month steps and grid.
#include "app/core/windows/main/list/calendar.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace halvet {
namespace {

// Turns a day number into "YYYY-MM-DD" text, so a failed range check prints a date instead of a
// day count.
std::string day_text(std::int64_t day) {
    return calendar::format_date(calendar::civil_from_days(day));
}

// Walks 801 years one day at a time, about 292,000 days, converting each number to a date and
// back. The checks in the loop are ASSERTs, so the first wrong day ends the test instead of
// flooding the log with one failure for each later day.
TEST(CalendarDays, RoundTripsOverEightCenturiesAndCountsWeekdays) {
    const std::int64_t first = calendar::day_number({1570, 1, 1});
    const std::int64_t last = calendar::day_number({2370, 12, 31});
    // Starts at 1569-12-31, one day before the walk, so the first pass already has a real
    // predecessor and counts as a month start.
    CivilDate previous = calendar::civil_from_days(first - 1);
    for (std::int64_t day = first; day <= last; ++day) {
        const CivilDate date = calendar::civil_from_days(day);
        ASSERT_EQ(calendar::day_number(date), day);
        // Each next day is the next day of the month, or day 1 of the next month.
        const bool next_in_month =
            date.year == previous.year && date.month == previous.month && date.day == previous.day + 1;
        // step_month supplies the expected next month, including the year change: after any day of
        // December 1999 the only month start accepted is 2000-01-01.
        const bool month_start = date.day == 1 && calendar::step_month({previous.year, previous.month}, 1) ==
                                                      YearMonth{date.year, date.month};
        ASSERT_TRUE(next_in_month || month_start) << calendar::format_date(date);
        previous = date;
    }
    // The walk would also pass if both conversions were shifted by the same number of days, so
    // these two lines pin day 0 to 1970-01-01 and the day before it to -1.
    EXPECT_EQ(calendar::day_number({1970, 1, 1}), 0);
    EXPECT_EQ(calendar::day_number({1969, 12, 31}), -1);
    // Weekdays count from Monday as 0, which makes Thursday 3 and Sunday 6.
    EXPECT_EQ(calendar::weekday(0), 3U);   // Thursday
    EXPECT_EQ(calendar::weekday(-1), 2U);  // Wednesday
    EXPECT_EQ(calendar::weekday(calendar::day_number({2026, 3, 8})), 6U);
}

TEST(CalendarDays, MonthLengthsFollowTheLeapYearRule) {
    // The four Februaries cover the branches of the rule: 2024 divides by 4, 2000 by 400, 1900 by
    // 100 but not by 400, and 2026 by none of them.
    EXPECT_EQ(calendar::days_in_month(2024, 2), 29U);
    EXPECT_EQ(calendar::days_in_month(2000, 2), 29U);
    EXPECT_EQ(calendar::days_in_month(1900, 2), 28U);
    EXPECT_EQ(calendar::days_in_month(2026, 2), 28U);
    EXPECT_EQ(calendar::days_in_month(2026, 12), 31U);
    EXPECT_EQ(calendar::days_in_month(2026, 4), 30U);
}

TEST(CalendarRange, EachGranularityAdmitsItsDays) {
    struct Case {
        CalendarGranularity granularity;
        CivilDate selected;
        // Only the Month cases depend on this; the Day case shows May while its range stays on the
        // selected 8 March.
        YearMonth shown;
        std::string first;
        std::string last;
    };
    // Both ends of a range are included. A week runs from Monday to Sunday around the selected
    // day, so 2026-01-01, a Thursday, gives a range that starts in the old year and ends on 4
    // January.
    const Case cases[] = {
        {CalendarGranularity::Day, {2026, 3, 8}, {2026, 5}, "2026-03-08", "2026-03-08"},
        {CalendarGranularity::Week, {2026, 3, 8}, {2026, 3}, "2026-03-02", "2026-03-08"},
        {CalendarGranularity::Week, {2026, 1, 1}, {2026, 1}, "2025-12-29", "2026-01-04"},
        // The shown month, not the selected day's.
        {CalendarGranularity::Month, {2026, 3, 8}, {2024, 2}, "2024-02-01", "2024-02-29"},
        {CalendarGranularity::Month, {2026, 3, 8}, {2026, 2}, "2026-02-01", "2026-02-28"},
    };
    for (const Case& c : cases) {
        const DayRange range = calendar::filter_range_days(c.granularity, c.selected, c.shown.year, c.shown.month);
        // The cases carry no name, so each message prints the other end of the expected range to
        // tell which one failed.
        EXPECT_EQ(day_text(range.first), c.first) << c.last;
        EXPECT_EQ(day_text(range.last), c.last) << c.first;
    }
}

TEST(CalendarRange, MonthStepsCrossYears) {
    EXPECT_EQ(calendar::step_month({2026, 1}, -1), (YearMonth{2025, 12}));
    EXPECT_EQ(calendar::step_month({2026, 12}, 1), (YearMonth{2027, 1}));
    // Counted in months from year 0, March 2026 is 2026 * 12 + 2 = 24314; less 27 that is 24287 =
    // 2023 * 12 + 11, which is December 2023.
    EXPECT_EQ(calendar::step_month({2026, 3}, -27), (YearMonth{2023, 12}));
    // Below year 0 the division has to round down: -12 - 1 = -13 months is year -2 with 11 left
    // over, where C++ division alone would give year -1 and a remainder of -1.
    EXPECT_EQ(calendar::step_month({-1, 1}, -1), (YearMonth{-2, 12}));
}

TEST(CalendarGridTest, HasFourToSixRowsWithNeighbourMonthsAndMarks) {
    // February 2027 starts on a Monday and has 28 days, so it fills exactly four rows with no
    // neighbour days. The range {0, -1} ends before it starts and so selects nothing.
    const auto feb_2027 = calendar::month_grid({2027, 2}, {0, -1}, {2027, 2, 10}, {});
    ASSERT_EQ(feb_2027.size(), 4U);
    for (const auto& row : feb_2027) {
        for (const CalendarCell& cell : row) {
            EXPECT_TRUE(cell.in_month) << calendar::format_date(cell.date);
        }
    }
    // April 2026 starts on a Wednesday: 2 leading cells and 30 days make 32, which needs five
    // rows.
    EXPECT_EQ(calendar::month_grid({2026, 4}, {0, -1}, {}, {}).size(), 5U);

    const DayRange week = calendar::filter_range_days(CalendarGranularity::Week, {2026, 3, 11}, 2026, 3);
    const std::set<std::string> dates = {"2026-02-24", "2026-03-11", "2026-04-05"};
    const auto march = calendar::month_grid({2026, 3}, week, {2026, 3, 12}, dates);
    // March 2026 starts on a Sunday: 6 leading cells and 31 days make 37, so six rows of seven. It
    // is an ASSERT because the lines below index up to row 5.
    ASSERT_EQ(march.size(), 6U);
    EXPECT_EQ(calendar::format_date(march[0][0].date), "2026-02-23");
    EXPECT_FALSE(march[0][0].in_month);
    EXPECT_TRUE(march[0][1].has_meetings);  // a day of the previous month keeps its dot
    EXPECT_EQ(calendar::format_date(march[0][6].date), "2026-03-01");
    EXPECT_TRUE(march[0][6].in_month);
    // The trailing cell "1" of the last row is April's first.
    EXPECT_EQ(march[5][2].date, (CivilDate{2026, 4, 1}));
    EXPECT_FALSE(march[5][2].in_month);
    EXPECT_TRUE(march[5][6].has_meetings);
    // The selected week is one band from Monday to Sunday.
    const auto& band = march[2];
    // Row 2 starts 14 days after 23 February. band_left and band_right tell on which sides the
    // band goes on, so Monday has only the right one, Sunday only the left one and Thursday both.
    EXPECT_EQ(band[0].date, (CivilDate{2026, 3, 9}));
    EXPECT_TRUE(band[0].in_range && !band[0].band_left && band[0].band_right);
    EXPECT_TRUE(band[3].in_range && band[3].band_left && band[3].band_right);
    EXPECT_TRUE(band[3].today);
    EXPECT_TRUE(band[2].has_meetings);
    EXPECT_TRUE(band[6].in_range && band[6].band_left && !band[6].band_right);
    // 8 March is the Sunday just before the band, where a range or today mark that is off by one
    // day would show.
    EXPECT_FALSE(march[1][6].in_range);
    EXPECT_FALSE(march[1][6].today);
}

}  // namespace
}  // namespace halvet
