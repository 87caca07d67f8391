// The widget application of the benchmarks that draw on the offscreen platform: made once, with the widget kit, and
// kept for the rest of the run.
//
//   QApplication* app = bench::widget_application();   // nullptr: a non-widget application already runs
#pragma once

#include "app/ui/kit/kit.h"

#include <QtWidgets/QApplication>

namespace halvet::bench {

inline QApplication* widget_application() {
    static int argc = 1;
    static char name[] = "halvet_bench";
    static char* argv[] = {name, nullptr};
    if (QCoreApplication::instance() != nullptr) {
        return qobject_cast<QApplication*>(QCoreApplication::instance());
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    auto* made = new QApplication(argc, argv);
    kit::init(*made);
    return made;
}

}  // namespace halvet::bench
