// The core tests run inside a QCoreApplication, so entities, events and ui::post have an event loop to use.
#include "app/core/entity/ui_executor.h"
#include "app/core/tests/recording/recording_support.h"

#include <QtCore/QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    // A child started by the recorder crash test records until it is killed.
    if (auto code = halvet::test::run_recorder_crash_child_if_asked()) {
        return *code;
    }
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    halvet::ui::install_executor(app);
    return RUN_ALL_TESTS();
}
