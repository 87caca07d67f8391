// The session list's six date groups and where a row's date falls among them, from the local time zone's reading
// of the installed wall clock.
//
//   DateGroupBounds bounds = list::date_group_bounds();        // reads clock::unix_ms() once
//   DateGroup group = list::date_group(row.date, bounds);       // Today, Yesterday, ...
//
// Thread rule: pure functions over values, plus reads of the installed clock and the process's time zone; any thread.
#pragma once

#include "app/core/windows/main/list/calendar.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace halvet {

// Display order; the values index the six lists of `list::visible_buckets`.
enum class DateGroup : std::uint8_t { Pinned = 0, Today = 1, Yesterday = 2, ThisWeek = 3, LastWeek = 4, Earlier = 5 };
inline constexpr std::size_t kDateGroupCount = 6;

// Local dates as "{:04}-{:02}-{:02}".
struct DateGroupBounds {
    std::string today;
    std::string yesterday;
    std::string this_week_start;  // the Monday of the current week
    std::string last_week_start;  // the Monday before that
    friend bool operator==(const DateGroupBounds&, const DateGroupBounds&) = default;
};

namespace list {

// The group titles' message keys, in display order.
inline constexpr std::array<std::string_view, kDateGroupCount> kDateGroupTitleKeys = {
    "list.group_pinned",    "list.group_today",     "list.group_yesterday",
    "list.group_this_week", "list.group_last_week", "list.group_earlier"};

// The local calendar date of an instant (seconds since the epoch).
CivilDate local_date(std::int64_t unix_sec);
// Today's local date by the installed clock.
CivilDate local_today();

// Steps in seconds, not calendar days: next to a daylight-saving change the instant a day earlier can fall on
// another date than the previous calendar day, and that date is the bound.
DateGroupBounds date_group_bounds(std::int64_t unix_sec);
DateGroupBounds date_group_bounds();

// Equality before the ranges: on a Monday yesterday's rows are Yesterday, not Last week; a date after today is in
// This week.
DateGroup date_group(std::string_view row_date, const DateGroupBounds& bounds);

}  // namespace list

}  // namespace halvet
