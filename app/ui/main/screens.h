// The screens the windows are placed on, and the main window's own geometry questions (which screen it is on, how
// much of it others cover). Frames are the widget kit's logical, top-left coordinates, never flipped.
//
//   const Screens& screens = system_screens();
//   QRectF bounds = windows::shared::centered_visible(1040, 760, main_visible_area(screens));
//   NativeWindow native(*main_window, screens, covering_windows_for_platform());   // x11_covering_windows.h
//   if (native.obscured_ratio() >= 0.8f) { ... }
#pragma once

#include <QtCore/QRectF>
#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <optional>
#include <vector>

class QWidget;

namespace halvet::ui {

// One screen: its whole frame and the part left free by panels and docks.
struct ScreenFrames {
    QRectF frame;
    QRectF visible_frame;

    bool operator==(const ScreenFrames&) const = default;
};

class Screens {
public:
    virtual ~Screens() = default;
    // The primary screen; nothing without one, or off the UI thread.
    virtual std::optional<ScreenFrames> main_screen() const = 0;
    // Every screen in the platform's order; empty off the UI thread.
    virtual std::vector<ScreenFrames> screens() const = 0;
    // The screen that holds `window`; nothing when it is on none.
    virtual std::optional<ScreenFrames> screen_of(const QWidget& window) const = 0;
};

// The widget kit's screens.
const Screens& system_screens();

std::optional<QRectF> main_visible_area(const Screens& screens);
std::vector<QRectF> visible_areas(const Screens& screens);

// Descriptions of the windows stacked above a window (the form `windows::shared::obscured_ratio` reads).
class CoveringWindows {
public:
    virtual ~CoveringWindows() = default;
    // Nothing when the window system gives no list.
    virtual std::optional<std::vector<nlohmann::json>> above(const QWidget& window) = 0;
};

// The platform side of one top-level window.
class NativeWindow {
public:
    NativeWindow(QWidget& window, const Screens& screens, std::shared_ptr<CoveringWindows> covering);

    // Share (0 to 1) of the window the user cannot see; 0 off the UI thread.
    float obscured_ratio() const;
    std::optional<ScreenFrames> screen() const;

private:
    QWidget& m_window;
    const Screens& m_screens;
    std::shared_ptr<CoveringWindows> m_covering;
};

}  // namespace halvet::ui
