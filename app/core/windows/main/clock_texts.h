// The window's readings of the wall clock: Unix milliseconds for channel events, and the local date and time a new
// meeting, a question or the calendar starts from.
//
//   std::uint64_t ms = windows::main::epoch_millis(clock);             // 0 before 1970
//   auto [date, time] = windows::main::now_date_time(clock);           // "2026-03-05", "09:07"
//   LocalDate today = windows::main::local_date(clock);                // {2026, 3, 5}
//
// Thread rule: pure functions of the given clock and the process's time zone; callable from any thread.
#pragma once

#include "base/clock.h"

#include <cstdint>
#include <string>

namespace halvet::windows::main {

// The wall clock as Unix milliseconds; 0 when it reads before 1970.
std::uint64_t epoch_millis(const clock::Clock& clock);

struct LocalDateTime {
    std::string date;  // "YYYY-MM-DD"
    std::string time;  // "HH:MM"
    friend bool operator==(const LocalDateTime&, const LocalDateTime&) = default;
};

LocalDateTime now_date_time(const clock::Clock& clock);

struct LocalDate {
    int year = 1970;
    unsigned month = 1;  // 1 to 12
    unsigned day = 1;
    friend bool operator==(const LocalDate&, const LocalDate&) = default;
};

LocalDate local_date(const clock::Clock& clock);

}  // namespace halvet::windows::main
