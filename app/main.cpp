// halvet-app: builds the composition root and runs the event loop.
#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>

#include "app/core/shell/logging.h"
#include "app/ui/quit_on_signal.h"
#include "base/process_setup.h"

int main(int argc, char** argv) {
    halvet::init_logging();
    // Broken pipes and sockets surface as EPIPE errors instead of ending the process.
    halvet::ignore_sigpipe();
    QApplication application(argc, argv);
    QApplication::setApplicationName("Halvet");
    QApplication::setApplicationVersion("0.8.5");

    QMainWindow window;
    window.setWindowTitle("Halvet");
    window.resize(1360, 860);
    window.show();

    // Installed once the window is up, so a supervisor that sees the handler knows start-up is done.
    halvet::ui::quit_on_termination_signals(application);
    return QApplication::exec();
}
