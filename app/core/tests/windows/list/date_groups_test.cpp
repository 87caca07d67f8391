// The date group bounds in real time zones, on a fixed clock.
#include "app/core/windows/main/list/date_groups.h"

#include "base/clock.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <stdlib.h>
#include <time.h>

namespace halvet {
namespace {

// The process's time zone for one test.
class ScopedTimeZone {
public:
    // TZ belongs to the whole process, and tzset makes the C library read it again after the
    // change. The old value is copied before setenv, which may invalidate the pointer that getenv
    // returned.
    explicit ScopedTimeZone(const char* zone) {
        if (const char* old = ::getenv("TZ")) {
            m_old = old;
        }
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    // A TZ that was not set before is removed again and not set to an empty text, which the C
    // library would not treat as the same thing.
    ~ScopedTimeZone() {
        if (m_old) {
            ::setenv("TZ", m_old->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

private:
    // Empty when TZ was not set at construction, which is different from holding an empty string.
    std::optional<std::string> m_old;
};

// Builds a UTC instant in milliseconds, whatever TZ says. {1970, 1, 2} at 1:00 gives (86400 +
// 3600) * 1000 = 90000000. The 64-bit day number comes first in the sum, so the multiplications by
// 86400 and 1000 do not overflow an int.
std::int64_t utc_ms(CivilDate date, int hour, int minute) {
    return (calendar::day_number(date) * 86400 + hour * 3600 + minute * 60) * 1000;
}

TEST(DateGroupBoundsTest, StepsInSecondsOfTheLocalZone) {
    struct Case {
        const char* zone;
        const char* what;
        std::int64_t now_ms;
        DateGroupBounds bounds;
    };
    // The bounds are listed as today, yesterday, the Monday of this week and the Monday of last
    // week. Times are given in UTC, so 9:00 is 10:00 in Berlin in winter and 14:00 is 10:00 in New
    // York in summer. In the New York change case, 04:30 UTC is Monday 00:30, and 24 hours earlier
    // is Saturday 23:30 because Sunday had only 23 hours.
    const Case cases[] = {
        {"Europe/Berlin",
         "Sunday 10:00",
         utc_ms({2026, 3, 8}, 9, 0),
         {"2026-03-08", "2026-03-07", "2026-03-02", "2026-02-23"}},
        {"Europe/Berlin",
         "Monday 10:00",
         utc_ms({2026, 3, 9}, 9, 0),
         {"2026-03-09", "2026-03-08", "2026-03-09", "2026-03-02"}},
        // Monday 00:30 after the spring change: a day of seconds back is Saturday 23:30, a week back Sunday.
        {"Europe/Berlin",
         "day after the change",
         utc_ms({2026, 3, 29}, 22, 30),
         {"2026-03-30", "2026-03-28", "2026-03-30", "2026-03-22"}},
        {"America/New_York",
         "Sunday 10:00",
         utc_ms({2026, 3, 15}, 14, 0),
         {"2026-03-15", "2026-03-14", "2026-03-09", "2026-03-02"}},
        {"America/New_York",
         "Monday 10:00",
         utc_ms({2026, 3, 16}, 14, 0),
         {"2026-03-16", "2026-03-15", "2026-03-16", "2026-03-09"}},
        {"America/New_York",
         "day after the change",
         utc_ms({2026, 3, 9}, 4, 30),
         {"2026-03-09", "2026-03-07", "2026-03-09", "2026-03-01"}},
    };
    for (const Case& c : cases) {
        // The order of these three matters: they are destroyed in reverse, so the scoped clock
        // ends before the manual clock it uses, and the time zone is restored last.
        ScopedTimeZone zone(c.zone);
        clock::ManualClock manual(c.now_ms);
        clock::ScopedClock scoped(manual);
        EXPECT_EQ(list::date_group_bounds(), c.bounds) << c.zone << ", " << c.what;
    }
}

TEST(DateGroupBoundsTest, RowsFallIntoTheirGroups) {
    ScopedTimeZone zone("Europe/Berlin");
    clock::ManualClock sunday(utc_ms({2026, 3, 8}, 9, 0));
    clock::ScopedClock scoped(sunday);
    // On this Sunday the bounds are 03-08, 03-07, 03-02 and 02-23. The dates below sit on both
    // sides of each week bound: 03-02 is still this week and 03-01 is not, 02-23 is still last
    // week and 02-22 is not.
    const DateGroupBounds bounds = list::date_group_bounds();
    EXPECT_EQ(list::date_group("2026-03-08", bounds), DateGroup::Today);
    EXPECT_EQ(list::date_group("2026-03-07", bounds), DateGroup::Yesterday);
    EXPECT_EQ(list::date_group("2026-03-02", bounds), DateGroup::ThisWeek);
    EXPECT_EQ(list::date_group("2026-03-01", bounds), DateGroup::LastWeek);
    EXPECT_EQ(list::date_group("2026-02-23", bounds), DateGroup::LastWeek);
    EXPECT_EQ(list::date_group("2026-02-22", bounds), DateGroup::Earlier);
    // A date after today (clock changes, imports) is This week.
    EXPECT_EQ(list::date_group("2026-04-01", bounds), DateGroup::ThisWeek);

    // On a Monday, Sunday's rows are Yesterday although Sunday belongs to last week.
    sunday.set_unix_ms(utc_ms({2026, 3, 9}, 9, 0));
    // The bounds are computed again because the kept ones date from Sunday. Yesterday is now 03-08
    // and the week starts on 03-09, so the row gets the right group only if Yesterday is decided
    // before the weeks.
    EXPECT_EQ(list::date_group("2026-03-08", list::date_group_bounds()), DateGroup::Yesterday);
    EXPECT_EQ(list::local_today(), (CivilDate{2026, 3, 9}));
}

}  // namespace
}  // namespace halvet
