// The widget tests run inside a QApplication on the offscreen platform (also when ctest lists them, which it does
// without the test environment).
#include "app/core/entity/ui_executor.h"
#include "testing/temp_dir.h"

#include <QtWidgets/QApplication>
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // No test reads or writes the user's own application data, which a test that builds the whole window would.
    const halvet::testing::TempDir user_data;
    setenv("XDG_DATA_HOME", (user_data.path() / "data").c_str(), 1);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    halvet::entity::install_executor(app);
    return RUN_ALL_TESTS();
}
