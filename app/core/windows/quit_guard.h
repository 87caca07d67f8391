// Quitting the application while a meeting records: the meeting is ended and saved first, and the application quits
// once its saves and the recorder's finish are done, with the event loop running meanwhile. An idle application
// quits at once, or once the end work of a meeting ended just before is done. The Quit action, the main window's
// close and the termination signals all come here.
//
//   QuitGuard guard(ui_clock, {.listening = ..., .end_and_save = ..., .saves_running = ..., .quit = ...});
//   guard.request_quit();        // repeats add nothing while the saves run; later ones quit again
//   if (guard.quitting()) ...    // windows may close now
//
// Thread rule: UI thread only; the wait is a UI task on the injected clock that ends with the guard.
#pragma once

#include "app/core/entity/ui_clock.h"
#include "app/core/entity/ui_task.h"
#include "base/log_sink.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace halvet {

// The longest a quit waits for the meeting's saves before it quits anyway.
inline constexpr std::int64_t kQuitSaveLimitMs = 15'000;
inline constexpr std::int64_t kQuitPollMs = 50;

struct QuitServices {
    std::function<bool()> listening;
    // Ends the live meeting and starts its saves.
    std::function<void()> end_and_save;
    // Saves, recording finishes and other end work of ended meetings still under way.
    std::function<std::size_t()> saves_running;
    std::function<void()> quit;
};

class QuitGuard {
public:
    QuitGuard(entity::UiClock& clock, QuitServices services, LogSink* log = nullptr);

    void request_quit();
    bool quitting() const { return m_quitting; }

private:
    entity::UiClock& m_clock;
    QuitServices m_services;
    LogSink* m_log;
    bool m_quitting = false;
    entity::Task m_wait;
};

// Ends the application's event loop, whatever its windows say.
void end_event_loop();

}  // namespace halvet
