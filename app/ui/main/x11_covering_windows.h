// UI thread only. The windows stacked above one of ours on an X11 display, as covering-window descriptions for
// `windows::shared::obscured_ratio`. Reads through its own connection, so the widget kit's is never disturbed.
//
//   auto x11 = X11CoveringWindows::connect(nullptr);   // $DISPLAY
//   if (x11) { NativeWindow native(window, system_screens(), *x11); }
//
// Layers: 0 for ordinary managed windows, 1 for override-redirect popups (menus, tooltips), 2 for docks and panels,
// 3 for windows kept above the others. Only mapped windows are listed.
#pragma once

#include "app/ui/main/screens.h"
#include "base/result.h"

#include <cstdint>
#include <memory>

struct xcb_connection_t;

namespace halvet::ui {

class X11CoveringWindows final : public CoveringWindows {
public:
    // A connection to `display` (nullptr: $DISPLAY); an error when there is no X server there.
    static Result<std::shared_ptr<X11CoveringWindows>> connect(const char* display);
    ~X11CoveringWindows() override;
    X11CoveringWindows(const X11CoveringWindows&) = delete;
    X11CoveringWindows& operator=(const X11CoveringWindows&) = delete;

    std::optional<std::vector<nlohmann::json>> above(const QWidget& window) override;
    // The same for an X11 window id; bounds in root pixels divided by `scale`. Nothing when the window is unknown.
    std::optional<std::vector<nlohmann::json>> above_window(std::uint32_t window, double scale = 1);

    struct Atoms;

private:
    X11CoveringWindows(xcb_connection_t* connection, std::unique_ptr<Atoms> atoms);

    xcb_connection_t* m_connection;
    std::unique_ptr<Atoms> m_atoms;
};

// The platform's list of covering windows: the X11 stacking order when the application runs on X11, else none
// (then only the parts of the window off every screen count as covered).
std::shared_ptr<CoveringWindows> covering_windows_for_platform();

}  // namespace halvet::ui
