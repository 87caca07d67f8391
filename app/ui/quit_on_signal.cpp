/*
 * Moves a termination signal out of signal context, where Qt calls are not allowed: the handler
 * writes one byte to a pipe, and a socket notifier on the other end runs the quit from the event
 * loop.
 */
#include "app/ui/quit_on_signal.h"

#include "app/core/windows/running_window.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QSocketNotifier>

#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace halvet::ui {
namespace {

int g_signal_pipe[2] = {-1, -1};

extern "C" void write_signal_byte(int) {
    const char byte = 1;
    // Async-signal-safe; a full pipe already holds a pending quit.
    [[maybe_unused]] auto written = ::write(g_signal_pipe[1], &byte, 1);
}

}  // namespace

void quit_on_termination_signals(QCoreApplication& application) {
    // A second call finds the read end open and returns, so one notifier serves the process. If
    // the pipe cannot be made, the signals keep their previous actions.
    if (g_signal_pipe[0] >= 0 || ::pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    auto* notifier = new QSocketNotifier(g_signal_pipe[0], QSocketNotifier::Read, &application);
    QObject::connect(notifier, &QSocketNotifier::activated, &application, [] {
        char buffer[16];
        // Empties the pipe so the notifier does not fire again for old bytes: three signals before
        // this point lead to one quit. The last read returns -1 rather than blocking, thanks to
        // O_NONBLOCK.
        while (::read(g_signal_pipe[0], buffer, sizeof buffer) > 0) {
        }
        // A recording meeting is saved before the loop ends.
        quit_application();
    });

    struct sigaction action {};
    action.sa_handler = write_signal_byte;
    sigemptyset(&action.sa_mask);
    // System calls that the signal interrupts are resumed where possible instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

}  // namespace halvet::ui
