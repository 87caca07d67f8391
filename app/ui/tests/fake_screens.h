// A fixed screen list: the first entry is the primary screen, and a window is on the screen holding its centre.
#pragma once

#include "app/ui/main/screens.h"

#include <QtWidgets/QWidget>

namespace halvet::ui::testing {

class FakeScreens : public Screens {
public:
    explicit FakeScreens(std::vector<ScreenFrames> list) : m_list(std::move(list)) {}

    std::optional<ScreenFrames> main_screen() const override {
        if (m_list.empty()) {
            return std::nullopt;
        }
        return m_list.front();
    }

    std::vector<ScreenFrames> screens() const override { return m_list; }

    std::optional<ScreenFrames> screen_of(const QWidget& window) const override {
        const QPointF centre = QRectF(window.frameGeometry()).center();
        for (const auto& screen : m_list) {
            if (screen.frame.contains(centre)) {
                return screen;
            }
        }
        return std::nullopt;
    }

private:
    std::vector<ScreenFrames> m_list;
};

// Covering windows handed out as set; counts the questions.
class FakeCoveringWindows : public CoveringWindows {
public:
    std::optional<std::vector<nlohmann::json>> list;
    int asked = 0;

    std::optional<std::vector<nlohmann::json>> above(const QWidget& /*window*/) override {
        ++asked;
        return list;
    }
};

}  // namespace halvet::ui::testing
