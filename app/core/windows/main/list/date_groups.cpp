/*
 * Turns an instant into local date texts that bound the groups, then places a row by comparing its
 * date text with them. The bounds are a snapshot, so they have to be computed again once the local
 * date changes.
 */
#include "app/core/windows/main/list/date_groups.h"

#include "base/clock.h"

#include <ctime>

namespace halvet::list {

namespace {

constexpr std::int64_t kDaySec = 86400;
constexpr std::int64_t kWeekSec = 7 * kDaySec;

struct LocalDay {
    CivilDate date;
    std::uint32_t weekday_from_sunday = 0;
};

LocalDay local_day(std::int64_t unix_sec) {
    const auto t = static_cast<std::time_t>(unix_sec);
    std::tm parts{};
    if (::localtime_r(&t, &parts) == nullptr) {
        // Out of the platform's range: the UTC date of the day number keeps the groups ordered.
        const std::int64_t day = unix_sec >= 0 ? unix_sec / kDaySec : -((-unix_sec + kDaySec - 1) / kDaySec);
        // The calendar counts weekdays from Monday and `tm_wday` from Sunday, so Monday's 0
        // becomes 1 and Sunday's 6 becomes 0.
        return {calendar::civil_from_days(day), (calendar::weekday(day) + 1) % 7};
    }
    return {
        {parts.tm_year + 1900, static_cast<std::uint32_t>(parts.tm_mon + 1), static_cast<std::uint32_t>(parts.tm_mday)},
        static_cast<std::uint32_t>(parts.tm_wday)};
}

std::int64_t now_sec() {
    const std::int64_t ms = clock::unix_ms();
    // Rounds down before the epoch as well: -1 ms becomes second -1, not 0.
    return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

}  // namespace

CivilDate local_date(std::int64_t unix_sec) {
    return local_day(unix_sec).date;
}

CivilDate local_today() {
    return local_date(now_sec());
}

DateGroupBounds date_group_bounds(std::int64_t unix_sec) {
    const LocalDay now = local_day(unix_sec);
    // Adding 6 modulo 7 gives the days since Monday: Monday (1) steps back 0 days and Sunday (0)
    // steps back 6.
    const std::int64_t week_start = unix_sec - static_cast<std::int64_t>((now.weekday_from_sunday + 6) % 7) * kDaySec;
    return {
        .today = calendar::format_date(now.date),
        .yesterday = calendar::format_date(local_date(unix_sec - kDaySec)),
        .this_week_start = calendar::format_date(local_date(week_start)),
        .last_week_start = calendar::format_date(local_date(week_start - kWeekSec)),
    };
}

DateGroupBounds date_group_bounds() {
    return date_group_bounds(now_sec());
}

DateGroup date_group(std::string_view row_date, const DateGroupBounds& bounds) {
    if (row_date == bounds.today) {
        return DateGroup::Today;
    }
    if (row_date == bounds.yesterday) {
        return DateGroup::Yesterday;
    }
    // The checks run from the newest bound to the oldest, so each needs only a lower limit. With
    // weeks starting on 2026-03-02 and 2026-02-23, "2026-02-25" fails here and falls in LastWeek.
    if (row_date >= bounds.this_week_start) {
        return DateGroup::ThisWeek;
    }
    if (row_date >= bounds.last_week_start) {
        return DateGroup::LastWeek;
    }
    return DateGroup::Earlier;
}

}  // namespace halvet::list
