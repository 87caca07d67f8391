// The widget tests run inside a QApplication (offscreen platform, set by ctest).
#include "app/core/entity/ui_executor.h"

#include <QtWidgets/QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    halvet::ui::install_executor(app);
    return RUN_ALL_TESTS();
}
