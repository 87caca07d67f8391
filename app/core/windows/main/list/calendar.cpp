/*
 * Converts between calendar dates and day numbers and builds the calendar's ranges and month grid
 * on top of them. Arithmetic happens on day numbers, where weeks and month ends need no special
 * cases, and results are turned back into dates at the end. The conversions count years from
 * March, so a leap day falls at the end of its year.
 */
#include "app/core/windows/main/list/calendar.h"

#include <fmt/format.h>

#include <cmath>

namespace halvet::calendar {

namespace {

// Rounds down where C++ division truncates toward zero, so dates before the epoch work:
// floor_div(-1, 400) is -1, not 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

std::int64_t floor_mod(std::int64_t a, std::int64_t b) {
    return a - floor_div(a, b) * b;
}

}  // namespace

std::int64_t day_number(const CivilDate& date) {
    const std::int64_t y = static_cast<std::int64_t>(date.year) - (date.month <= 2 ? 1 : 0);
    const std::int64_t era = floor_div(y, 400);
    const std::int64_t yoe = y - era * 400;
    const std::int64_t mp = (static_cast<std::int64_t>(date.month) + 9) % 12;
    // The first term is the number of days before the month, counted from March: for April `mp` is
    // 1 and 155 / 5 gives 31.
    const std::int64_t doy = (153 * mp + 2) / 5 + static_cast<std::int64_t>(date.day) - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the distance from 0000-03-01 to 1970-01-01. For 2026-03-08, era 5 and `doe` 9503
    // give 730485 + 9503 - 719468 = 20520.
    return era * 146097 + doe - 719468;
}

CivilDate civil_from_days(std::int64_t day_number) {
    const std::int64_t z = day_number + 719468;
    const std::int64_t era = floor_div(z, 146097);
    const std::int64_t doe = z - era * 146097;
    // Takes the leap days out before dividing by 365. The last term matters only on the final day
    // of an era: 146096 gives 145999 / 365 = 399, where it would otherwise reach 400.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    return {static_cast<std::int32_t>(year), static_cast<std::uint32_t>(month), static_cast<std::uint32_t>(day)};
}

std::uint32_t weekday(std::int64_t day_number) {
    // Day 0 was a Thursday, index 3 when counting from Monday. Day 20520 gives 20523 mod 7 = 6, a
    // Sunday.
    return static_cast<std::uint32_t>(floor_mod(day_number + 3, 7));
}

std::uint32_t days_in_month(std::int32_t year, std::uint32_t month) {
    // Measures to the first of the next month, so leap years and December need no table.
    const YearMonth next = step_month({year, month}, 1);
    return static_cast<std::uint32_t>(day_number({next.year, next.month, 1}) - day_number({year, month, 1}));
}

std::string format_date(const CivilDate& date) {
    return fmt::format("{:04}-{:02}-{:02}", date.year, date.month, date.day);
}

DayRange filter_range_days(CalendarGranularity granularity, const CivilDate& selected, std::int32_t shown_year,
                           std::uint32_t shown_month) {
    switch (granularity) {
        case CalendarGranularity::Day: {
            const std::int64_t d = day_number(selected);
            return {d, d};
        }
        case CalendarGranularity::Week: {
            const std::int64_t d = day_number(selected);
            const std::int64_t monday = d - weekday(d);
            return {monday, monday + 6};
        }
        case CalendarGranularity::Month:
            break;
    }
    const std::int64_t first = day_number({shown_year, shown_month, 1});
    return {first, first + days_in_month(shown_year, shown_month) - 1};
}

YearMonth step_month(const YearMonth& shown, std::int32_t delta) {
    // Counts months from year 0 with January as 0. January 2026 moved by -1 is 24311, which splits
    // into year 2025 and remainder 11, December.
    const std::int64_t t =
        static_cast<std::int64_t>(shown.year) * 12 + (static_cast<std::int64_t>(shown.month) - 1) + delta;
    return {static_cast<std::int32_t>(floor_div(t, 12)), static_cast<std::uint32_t>(floor_mod(t, 12) + 1)};
}

CalendarGrid month_grid(const YearMonth& shown, const DayRange& range, const CivilDate& today,
                        const std::set<std::string>& meeting_dates) {
    const std::int64_t start = day_number({shown.year, shown.month, 1});
    const std::uint32_t offset = weekday(start);
    const std::uint32_t days = days_in_month(shown.year, shown.month);
    // March 2026 starts on a Sunday, so 6 leading cells plus 31 days fill 6 rows.
    const auto rows = static_cast<std::int64_t>(std::ceil(static_cast<float>(offset + days) / 7.0f));
    CalendarGrid grid;
    for (std::int64_t r = 0; r < rows; ++r) {
        std::vector<CalendarCell>& row = grid.emplace_back();
        for (std::int64_t c = 0; c < 7; ++c) {
            CalendarCell cell;
            cell.day_number = start - offset + 7 * r + c;
            cell.date = civil_from_days(cell.day_number);
            cell.in_range = range.first <= cell.day_number && cell.day_number <= range.last;
            // The band also stops at the row's edges, since the neighbouring day there sits in
            // another row.
            cell.band_left = cell.in_range && c != 0 && cell.day_number > range.first;
            cell.band_right = cell.in_range && c != 6 && cell.day_number < range.last;
            cell.in_month = cell.date.year == shown.year && cell.date.month == shown.month;
            cell.today = cell.date == today;
            cell.has_meetings = meeting_dates.contains(format_date(cell.date));
            row.push_back(cell);
        }
    }
    return grid;
}

}  // namespace halvet::calendar
