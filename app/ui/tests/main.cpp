// The widget tests run inside a QApplication on the offscreen platform (also when ctest lists them, which it does
// without the test environment).
#include "app/core/entity/ui_executor.h"

#include <QtWidgets/QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    halvet::ui::install_executor(app);
    return RUN_ALL_TESTS();
}
