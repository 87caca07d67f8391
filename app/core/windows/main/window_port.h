// The main window's platform window as the window's controllers see it: what they read of it (activation,
// visibility, frame and state) and what they ask of it (minimise, restore, raise, focus the root), with the three
// moments it reports (activation changes, a close the window may refuse, focus leaving every element).
//
//   port.on_close_requested([&] { return !listening; });   // false keeps the window open
//   port.on_activation_changed([&](bool active) { ... });
//   WindowProbe probe = windows::main::window_probe(port);  // what the occlusion watch samples
//
// Thread rule: UI thread only; handlers run on the UI thread as the platform reports.
#pragma once

#include "app/core/windows/main/occlusion_watch.h"

#include <functional>
#include <optional>

namespace halvet::windows::main {

enum class WindowState { Normal, Minimized, Maximized, FullScreen };

// Logical pixels, the platform's global coordinates.
struct WindowFrame {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    friend bool operator==(const WindowFrame&, const WindowFrame&) = default;
};

class WindowPort {
public:
    virtual ~WindowPort() = default;

    virtual bool is_active() const = 0;
    // Exposed on a screen and not minimised.
    virtual bool is_visible() const = 0;
    // The share of the window that other windows or the screen edges hide, 0 to 1; nothing without a native window.
    virtual std::optional<float> obscured_ratio() const = 0;
    virtual WindowFrame frame() const = 0;
    virtual WindowState state() const = 0;

    virtual void minimize() = 0;
    virtual void restore() = 0;
    virtual void raise() = 0;
    // Gives the keyboard focus to the window's root element, where the window's key bindings live.
    virtual void focus_root() = 0;
    // The menu bar anew, in the current UI language; every window redrawn.
    virtual void rebuild_menus() = 0;

    // One handler each; a later call replaces the earlier.
    virtual void on_activation_changed(std::function<void(bool active)> handler) = 0;
    // Asked before the window closes: false refuses the close.
    virtual void on_close_requested(std::function<bool()> handler) = 0;
    virtual void on_focus_lost(std::function<void()> handler) = 0;
};

// The window of a `MainWindow` built without a platform window (headless runs, core tests): never active, counted
// visible, refuses nothing.
class DetachedWindowPort final : public WindowPort {
public:
    bool is_active() const override { return false; }
    bool is_visible() const override { return true; }
    std::optional<float> obscured_ratio() const override { return std::nullopt; }
    WindowFrame frame() const override { return {}; }
    WindowState state() const override { return WindowState::Normal; }
    void minimize() override {}
    void restore() override {}
    void raise() override {}
    void focus_root() override {}
    void rebuild_menus() override {}
    void on_activation_changed(std::function<void(bool)>) override {}
    void on_close_requested(std::function<bool()>) override {}
    void on_focus_lost(std::function<void()>) override {}
};

// The occlusion watch's samples read from the port; the port must outlive the probe.
WindowProbe window_probe(const WindowPort& port);

}  // namespace halvet::windows::main
