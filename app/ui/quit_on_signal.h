// UI thread only. Turns SIGTERM and SIGINT into a clean quit: through the main window's quit guard, which saves a
// recording meeting first.
#pragma once

class QCoreApplication;

namespace halvet::ui {

// The signal handler only writes to a close-on-exec self-pipe; the event loop reads it and quits.
void quit_on_termination_signals(QCoreApplication& application);

}  // namespace halvet::ui
