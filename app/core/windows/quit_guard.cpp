#include "app/core/windows/quit_guard.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QThread>

#include <utility>

namespace halvet {

namespace {

entity::Task quit_after_saves(entity::UiClock& clock, QuitServices services, LogSink* log) {
    const std::int64_t deadline = clock.now_ms() + kQuitSaveLimitMs;
    while (services.saves_running() > 0) {
        if (clock.now_ms() >= deadline) {
            log_to(sink_or_process(log), LogLevel::Warn, "quit",
                   "quitting before the meeting's save finished: still running after {} s", kQuitSaveLimitMs / 1000);
            break;
        }
        co_await entity::sleep_for(clock, kQuitPollMs);
    }
    services.quit();
}

}  // namespace

QuitGuard::QuitGuard(entity::UiClock& clock, QuitServices services, LogSink* log)
    : m_clock(clock), m_services(std::move(services)), m_log(log) {}

void QuitGuard::request_quit() {
    if (!m_wait.done()) {
        return;
    }
    // A quit issued before and still not done is issued again: nothing may leave the application unable to quit.
    const bool listening = m_services.listening();
    if (m_quitting || (!listening && m_services.saves_running() == 0)) {
        m_quitting = true;
        m_services.quit();
        return;
    }
    m_quitting = true;
    // A meeting ended just before still has its saves and end work running: the process must outlive them too.
    if (listening) {
        log_to(sink_or_process(m_log), LogLevel::Info, "quit",
               "quit while recording: ending and saving the meeting first");
        m_services.end_and_save();
    }
    m_wait = quit_after_saves(m_clock, m_services, m_log);
}

void end_event_loop() {
    // Not QCoreApplication::quit: that asks every window to close first, and an open modal dialog refuses. Outside a
    // running loop (tests) exit() would end every later loop of the thread at once, so it ends only a running one.
    if (QThread::currentThread()->loopLevel() > 0) {
        QCoreApplication::exit(0);
    }
}

}  // namespace halvet
