// The core tests run inside a QCoreApplication, so entities, events and ui::post have an event loop to use.
#include "app/core/entity/ui_executor.h"

#include <QtCore/QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    halvet::ui::install_executor(app);
    return RUN_ALL_TESTS();
}
