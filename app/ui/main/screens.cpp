/*
 * Reads the screens from Qt and gathers what is needed to tell how much of a window is covered.
 * The free functions and NativeWindow reach the screens only through the Screens interface, so
 * they work with another implementation too. QtScreens and obscured_ratio check the thread before
 * touching Qt's GUI state, and off the UI thread they give an empty result or 0.
 */
#include "app/ui/main/screens.h"

#include "app/core/windows/main/obscured_ratio.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QThread>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtWidgets/QWidget>
#include <nlohmann/json.hpp>

#include <unistd.h>

namespace halvet::ui {
namespace {

// Also false while no application object exists.
bool on_ui_thread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

ScreenFrames frames_of(const QScreen& screen) {
    return ScreenFrames{QRectF(screen.geometry()), QRectF(screen.availableGeometry())};
}

class QtScreens final : public Screens {
public:
    std::optional<ScreenFrames> main_screen() const override {
        if (!on_ui_thread()) {
            return std::nullopt;
        }
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            return frames_of(*screen);
        }
        return std::nullopt;
    }

    std::vector<ScreenFrames> screens() const override {
        std::vector<ScreenFrames> list;
        if (!on_ui_thread()) {
            return list;
        }
        for (const QScreen* screen : QGuiApplication::screens()) {
            list.push_back(frames_of(*screen));
        }
        return list;
    }

    std::optional<ScreenFrames> screen_of(const QWidget& window) const override {
        // The thread is tested first, so the widget is not queried from another thread.
        if (!on_ui_thread() || !window.isVisible()) {
            return std::nullopt;
        }
        // The screen holding the window's centre; a window between screens or beyond them is on none.
        const QPoint centre = window.frameGeometry().center();
        if (const QScreen* screen = QGuiApplication::screenAt(centre)) {
            return frames_of(*screen);
        }
        return std::nullopt;
    }
};

}  // namespace

const Screens& system_screens() {
    // Built on the first call and kept until the program exits, so callers may hold on to the
    // reference.
    static const QtScreens screens;
    return screens;
}

std::optional<QRectF> main_visible_area(const Screens& screens) {
    if (auto main = screens.main_screen()) {
        return main->visible_frame;
    }
    return std::nullopt;
}

std::vector<QRectF> visible_areas(const Screens& screens) {
    std::vector<QRectF> areas;
    for (const auto& screen : screens.screens()) {
        areas.push_back(screen.visible_frame);
    }
    return areas;
}

// The window and the screens are kept by reference and must outlive this object; `covering` is
// shared and may be null.
NativeWindow::NativeWindow(QWidget& window, const Screens& screens, std::shared_ptr<CoveringWindows> covering)
    : m_window(window), m_screens(screens), m_covering(std::move(covering)) {}

float NativeWindow::obscured_ratio() const {
    if (!on_ui_thread()) {
        return 0;
    }
    std::vector<QRectF> frames;
    for (const auto& screen : m_screens.screens()) {
        // The whole frame, not the visible part, so the area under panels and docks still counts
        // as screen.
        frames.push_back(screen.frame);
    }
    // Stays without a value when there is no source or the source gives no list, which is distinct
    // from an empty list: nothing above.
    std::optional<std::vector<nlohmann::json>> above;
    if (m_covering) {
        above = m_covering->above(m_window);
    }
    return windows::shared::obscured_ratio(QRectF(m_window.frameGeometry()), frames, above,
                                           static_cast<std::int64_t>(::getpid()));
}

std::optional<ScreenFrames> NativeWindow::screen() const {
    return m_screens.screen_of(m_window);
}

}  // namespace halvet::ui
