/*
 * Reads the given clock and turns its Unix milliseconds into an unsigned count or into local date
 * and time values. Both local forms go through local_now(), so they round and apply the time zone
 * alike.
 */
#include "app/core/windows/main/clock_texts.h"

#include <fmt/format.h>

#include <ctime>

namespace halvet::windows::main {

namespace {

std::tm local_now(const clock::Clock& clock) {
    // Whole seconds rounded down, so a time just before a minute boundary still reads as that minute.
    std::int64_t ms = clock.unix_ms();
    // Division truncates towards zero, hence the correction: -1 ms gives 0 - 1 = -1, -1000 gives
    // -1 - 0 = -1, and 1999 gives 1.
    std::int64_t secs = ms / 1000 - (ms % 1000 < 0 ? 1 : 0);
    const auto now = static_cast<std::time_t>(secs);
    std::tm local{};
    ::localtime_r(&now, &local);
    return local;
}

}  // namespace

std::uint64_t epoch_millis(const clock::Clock& clock) {
    const std::int64_t ms = clock.unix_ms();
    // A negative value cast to unsigned would wrap to a huge number.
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

LocalDateTime now_date_time(const clock::Clock& clock) {
    const std::tm local = local_now(clock);
    // tm_year counts from 1900 and tm_mon from 0: 126 and 2 give "2026-03".
    return LocalDateTime{
        .date = fmt::format("{:04}-{:02}-{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday),
        .time = fmt::format("{:02}:{:02}", local.tm_hour, local.tm_min),
    };
}

LocalDate local_date(const clock::Clock& clock) {
    const std::tm local = local_now(clock);
    return LocalDate{.year = local.tm_year + 1900,
                     .month = static_cast<unsigned>(local.tm_mon + 1),
                     .day = static_cast<unsigned>(local.tm_mday)};
}

}  // namespace halvet::windows::main
