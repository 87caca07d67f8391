// A main window's platform window that a test scripts: set what it reads, fire what the platform would report,
// count what the window asked of it.
//
//   testing::FakeWindowPort port;
//   port.activate(true);                 // runs the activation handler
//   bool closed = port.request_close();  // what the close handler answered
//
// UI thread only.
#pragma once

#include "app/core/windows/main/window_port.h"

#include <cstdint>
#include <functional>
#include <optional>

namespace halvet::testing {

class FakeWindowPort final : public windows::main::WindowPort {
public:
    bool is_active() const override { return active; }
    bool is_visible() const override { return visible && window_state != windows::main::WindowState::Minimized; }
    std::optional<float> obscured_ratio() const override { return obscured; }
    windows::main::WindowFrame frame() const override { return window_frame; }
    windows::main::WindowState state() const override { return window_state; }

    void minimize() override {
        ++minimized;
        window_state = windows::main::WindowState::Minimized;
    }
    void restore() override {
        ++restored;
        window_state = windows::main::WindowState::Normal;
    }
    void raise() override { ++raised; }
    void focus_root() override { ++root_focused; }
    void rebuild_menus() override { ++menus_rebuilt; }

    void on_activation_changed(std::function<void(bool)> handler) override { m_activation = std::move(handler); }
    void on_close_requested(std::function<bool()> handler) override { m_close = std::move(handler); }
    void on_focus_lost(std::function<void()> handler) override { m_focus_lost = std::move(handler); }

    // The platform's reports.
    void activate(bool now_active) {
        active = now_active;
        if (m_activation) {
            m_activation(now_active);
        }
    }
    // True when the window closed.
    bool request_close() { return !m_close || m_close(); }
    void lose_focus() {
        if (m_focus_lost) {
            m_focus_lost();
        }
    }

    bool active = false;
    bool visible = true;
    std::optional<float> obscured;  // none: no native window
    windows::main::WindowFrame window_frame;
    windows::main::WindowState window_state = windows::main::WindowState::Normal;
    std::uint32_t minimized = 0;
    std::uint32_t restored = 0;
    std::uint32_t raised = 0;
    std::uint32_t root_focused = 0;
    std::uint32_t menus_rebuilt = 0;

private:
    std::function<void(bool)> m_activation;
    std::function<bool()> m_close;
    std::function<void()> m_focus_lost;
};

}  // namespace halvet::testing
