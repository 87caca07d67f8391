// Steps of the main window's construction that stand on their own: the ghost-speaker clean-up and the window fields
// that start from the clocks and the preferences.
//
//   windows::main::prune_ghost_speaker_rows(db::open, log);   // logs its outcome; never fails
//   MainWindowState state = windows::main::initial_window_state(prefs, clock, port);
//
// Thread rule: UI thread (construction); `prune_ghost_speaker_rows` uses its own connection and closes it.
#pragma once

#include "app/core/shell/preferences.h"
#include "app/core/store/sqlite.h"
#include "app/core/windows/main/clock_texts.h"
#include "app/core/windows/main/window_port.h"
#include "base/clock.h"
#include "base/log_sink.h"
#include "base/result.h"

#include <cstdint>
#include <functional>

namespace halvet::windows::main {

// The year and month the calendar shows.
struct CalendarMonth {
    int year = 1970;
    unsigned month = 1;
    friend bool operator==(const CalendarMonth&, const CalendarMonth&) = default;
};

// The window fields no area owns.
struct MainWindowState {
    // The preferences as the window last applied them: the base each change is compared with.
    AppPreferences prefs;
    bool window_active = false;
    halvet::windows::main::LocalDate calendar_day;
    CalendarMonth calendar_month;
};

// Deletes speaker rows that still carry their automatic name and are referred to by no turn of their meeting, on a
// connection of its own: "pruned {} ghost speaker rows" when any went, "prune ghost speaker rows: {}" as a warning
// when the database cannot be opened or the statement fails.
void prune_ghost_speaker_rows(const std::function<Result<db::Connection>()>& open_db, LogSink& log);

// The state at construction: the preferences, whether the window is active, and the calendar on today's date (one
// read of the local date).
MainWindowState initial_window_state(AppPreferences prefs, const clock::Clock& clock, const WindowPort& window);

}  // namespace halvet::windows::main
