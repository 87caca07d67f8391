// The core tests run inside a QCoreApplication, so entities, events and entity::post have an event loop to use.
#include "app/core/entity/ui_executor.h"
#include "app/core/tests/entity/executor_child.h"
#include "app/core/tests/recording/recording_support.h"
#include "testing/temp_dir.h"

#include <QtCore/QCoreApplication>
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    // A child started by the recorder crash test records until it is killed.
    if (auto code = halvet::test::run_recorder_crash_child_if_asked()) {
        return *code;
    }
    if (auto code = halvet::entity::test::run_executor_teardown_child_if_asked(argc, argv)) {
        return *code;
    }
    ::testing::InitGoogleTest(&argc, argv);
    // No test reads or writes the user's own application data, which a test that builds the whole window would.
    const halvet::testing::TempDir user_data;
    setenv("XDG_DATA_HOME", (user_data.path() / "data").c_str(), 1);
    QCoreApplication app(argc, argv);
    halvet::entity::install_executor(app);
    return RUN_ALL_TESTS();
}
