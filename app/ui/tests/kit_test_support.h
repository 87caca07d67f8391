// A shown window with the kit started on a manual clock and a recording link opener.
#pragma once

#include "app/core/entity/ui_clock.h"
#include "app/core/testing/fake_desktop.h"
#include "app/ui/kit/kit.h"

#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>
#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace halvet::kit {

// How Qt draws a menu or button label: "&&" is one ampersand, a lone "&" marks the next letter as the shortcut and
// is not drawn.
inline std::string shown_label(const QString& label) {
    std::string out;
    const std::string text = label.toStdString();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&' && ++i == text.size()) {
            break;
        }
        out += text[i];
    }
    return out;
}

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

    entity::ManualUiClock clock;
    std::shared_ptr<platform::FakeUrlOpener> opener = std::make_shared<platform::FakeUrlOpener>();
    QWidget window;
};

}  // namespace halvet::kit
