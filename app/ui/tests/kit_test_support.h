// A shown window with the kit started on a manual clock and a recording link opener.
#pragma once

#include "app/core/entity/ui_clock.h"
#include "app/core/testing/fake_desktop.h"
#include "app/ui/kit/kit.h"

#include <QtWidgets/QApplication>
#include <gtest/gtest.h>

#include <memory>

namespace halvet::kit {

class KitTest : public ::testing::Test {
protected:
    void SetUp() override {
        init(*static_cast<QApplication*>(QCoreApplication::instance()), {.opener = opener, .clock = &clock});
        window.resize(640, 480);
    }

    // Later tests get the real clock back, not this fixture's.
    void TearDown() override { init(*static_cast<QApplication*>(QCoreApplication::instance())); }

    void show() {
        window.show();
        QApplication::setActiveWindow(&window);
        QApplication::processEvents();
    }

    ui::ManualUiClock clock;
    std::shared_ptr<platform::FakeUrlOpener> opener = std::make_shared<platform::FakeUrlOpener>();
    QWidget window;
};

}  // namespace halvet::kit
