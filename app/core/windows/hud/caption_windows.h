// The platform's caption windows as the main window opens, places, reads and removes them, and the screens they go
// on. Thread rule: UI thread only.
#pragma once

#include "app/core/windows/hud/hud_geometry.h"
#include "app/core/windows/hud/hud_state.h"
#include "app/core/windows/main/window_port.h"

#include <functional>
#include <optional>

namespace halvet::windows::hud {

class CaptionWindows {
public:
    virtual ~CaptionWindows() = default;

    virtual HudScreens screens() const = 0;
    // Builds a caption window of this size, hidden, at the window system's place; nothing when it cannot open.
    // `user_closed` runs when the user closes it (window manager, keyboard), before it goes; never on `remove`.
    virtual std::optional<CaptionWindowId> open(double width, double height,
                                                std::function<void(CaptionWindowId)> user_closed) = 0;
    virtual bool exists(CaptionWindowId id) const = 0;
    // Moves it to `origin` when given, then shows it above other windows without taking focus.
    virtual void show(CaptionWindowId id, const std::optional<HudPoint>& origin) = 0;
    // Its frame; nothing once it is gone.
    virtual std::optional<main::WindowFrame> frame(CaptionWindowId id) const = 0;
    // Its top-left corner; nothing once it is gone or where the window system keeps positions to itself.
    virtual std::optional<HudPoint> origin(CaptionWindowId id) const = 0;
    // The screen that holds it; nothing when it is on none or gone.
    virtual std::optional<HudScreen> screen_of(CaptionWindowId id) const = 0;
    virtual void set_frame(CaptionWindowId id, const main::WindowFrame& frame) = 0;
    // Hides and deletes it without running `user_closed`.
    virtual void remove(CaptionWindowId id) = 0;
};

}  // namespace halvet::windows::hud
