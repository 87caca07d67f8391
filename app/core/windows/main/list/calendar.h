// The session list's calendar: proleptic Gregorian day numbers (days since 1970-01-01, negative before), the range
// a granularity admits, the month grid as data and the month step of its arrows.
//
//   std::int64_t d = calendar::day_number({2026, 3, 8});                 // 20520
//   auto [first, last] = calendar::filter_range_days(CalendarGranularity::Week, {2026, 3, 8}, 2026, 3);
//   auto grid = calendar::month_grid({2026, 3}, {first, last}, today, dates_with_meetings);   // 6 rows of 7
//
// Thread rule: pure functions over values; any thread.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace halvet {

enum class CalendarGranularity : std::uint8_t { Day = 0, Week = 1, Month = 2 };

struct CivilDate {
    std::int32_t year = 1970;
    std::uint32_t month = 1;  // 1..12
    std::uint32_t day = 1;    // 1..31
    friend bool operator==(const CivilDate&, const CivilDate&) = default;
};

struct YearMonth {
    std::int32_t year = 1970;
    std::uint32_t month = 1;  // 1..12
    friend bool operator==(const YearMonth&, const YearMonth&) = default;
};

// An inclusive range of day numbers.
struct DayRange {
    std::int64_t first = 0;
    std::int64_t last = 0;
    friend bool operator==(const DayRange&, const DayRange&) = default;
};

// One cell of the month grid; `band_left`/`band_right` say the range continues into the neighbouring cell.
struct CalendarCell {
    std::int64_t day_number = 0;
    CivilDate date;
    bool in_range = false;
    bool band_left = false;
    bool band_right = false;
    bool in_month = false;
    bool today = false;
    bool has_meetings = false;
    friend bool operator==(const CalendarCell&, const CalendarCell&) = default;
};

// Rows of seven cells, Monday first; 4 to 6 rows.
using CalendarGrid = std::vector<std::vector<CalendarCell>>;

namespace calendar {

std::int64_t day_number(const CivilDate& date);
CivilDate civil_from_days(std::int64_t day_number);
// Monday 0 .. Sunday 6.
std::uint32_t weekday(std::int64_t day_number);
std::uint32_t days_in_month(std::int32_t year, std::uint32_t month);
// "{:04}-{:02}-{:02}", the form of a list row's date.
std::string format_date(const CivilDate& date);

// Day: the selected day; Week: its Monday to Sunday; Month: the whole shown month (not the selected day's).
DayRange filter_range_days(CalendarGranularity granularity, const CivilDate& selected, std::int32_t shown_year,
                           std::uint32_t shown_month);

// The shown month moved by `delta` months, across years.
YearMonth step_month(const YearMonth& shown, std::int32_t delta);

// `meeting_dates` holds the rows' date texts, whatever the list's filter.
CalendarGrid month_grid(const YearMonth& shown, const DayRange& range, const CivilDate& today,
                        const std::set<std::string>& meeting_dates);

}  // namespace calendar

}  // namespace halvet
