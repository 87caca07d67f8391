/*
 * Runs the clean-up as a best effort: a failed open or a failed statement ends in a logged warning
 * and a return, so the caller has no error to handle. The starting state is assembled separately
 * and touches no database.
 */
#include "app/core/windows/main/window_start.h"

#include "app/core/store/speakers.h"

#include <utility>

namespace halvet::windows::main {

namespace {

constexpr std::string_view kWindowStartLogTarget = "halvet::main";

}  // namespace

void prune_ghost_speaker_rows(const std::function<Result<db::Connection>()>& open_db, LogSink& log) {
    auto conn = open_db();
    if (!conn) {
        log_to(log, LogLevel::Warn, kWindowStartLogTarget, "prune ghost speaker rows: {}", conn.error());
        return;
    }
    auto pruned = db::prune_ghost_speakers_on(*conn);
    if (!pruned) {
        log_to(log, LogLevel::Warn, kWindowStartLogTarget, "prune ghost speaker rows: {}", pruned.error());
        return;
    }
    if (*pruned > 0) {
        log_to(log, LogLevel::Info, kWindowStartLogTarget, "pruned {} ghost speaker rows", *pruned);
    }
}

MainWindowState initial_window_state(AppPreferences prefs, const clock::Clock& clock, const WindowPort& window) {
    // Both calendar fields come from this one value, so they cannot disagree when midnight passes
    // during construction: 31 March gives that day and month 3.
    const halvet::windows::main::LocalDate today = halvet::windows::main::local_date(clock);
    return MainWindowState{
        .prefs = std::move(prefs),
        .window_active = window.is_active(),
        .calendar_day = today,
        .calendar_month = {.year = today.year, .month = today.month},
    };
}

}  // namespace halvet::windows::main
