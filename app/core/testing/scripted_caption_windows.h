// Caption windows that a test scripts: the screens they answer, whether an open fails, whether positions are known;
// each window's frame, the user's close and a drag; every request kept in order as a line.
//
//   testing::ScriptedCaptionWindows windows;
//   windows.screen_list.all = {{.frame = {0, 0, 1440, 900}, .visible = {0, 0, 1440, 875}}};
//   windows.user_close(1);   // the hook runs, then the window goes
//
// UI thread only.
#pragma once

#include "app/core/windows/hud/caption_windows.h"

#include <fmt/format.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace halvet::testing {

class ScriptedCaptionWindows final : public windows::hud::CaptionWindows {
public:
    using Id = windows::hud::CaptionWindowId;
    struct Window {
        windows::main::WindowFrame frame;
        bool shown = false;
        std::function<void(Id)> user_closed;
    };

    windows::hud::HudScreens screens() const override { return screen_list; }

    std::optional<Id> open(double width, double height, std::function<void(Id)> user_closed) override {
        if (fail_open) {
            calls.push_back("open failed");
            return std::nullopt;
        }
        const Id id = next_id++;
        // Where the window system puts a new window before it is placed.
        windows[id] = Window{.frame = {80, 80, width, height}, .user_closed = std::move(user_closed)};
        calls.push_back(fmt::format("open {} {}x{}", id, width, height));
        return id;
    }
    bool exists(Id id) const override { return windows.contains(id); }
    void show(Id id, const std::optional<windows::hud::HudPoint>& origin) override {
        Window& window = windows.at(id);
        if (origin) {
            window.frame.x = origin->x;
            window.frame.y = origin->y;
            calls.push_back(fmt::format("show {} at ({}, {})", id, origin->x, origin->y));
        } else {
            calls.push_back(fmt::format("show {}", id));
        }
        window.shown = true;
    }
    std::optional<windows::main::WindowFrame> frame(Id id) const override {
        auto it = windows.find(id);
        return it != windows.end() ? std::optional(it->second.frame) : std::nullopt;
    }
    std::optional<windows::hud::HudPoint> origin(Id id) const override {
        auto it = windows.find(id);
        if (it == windows.end() || !positions_known) {
            return std::nullopt;
        }
        return windows::hud::HudPoint{it->second.frame.x, it->second.frame.y};
    }
    // The screen holding the window's centre.
    std::optional<windows::hud::HudScreen> screen_of(Id id) const override {
        auto it = windows.find(id);
        if (it == windows.end()) {
            return std::nullopt;
        }
        const windows::main::WindowFrame& f = it->second.frame;
        const double cx = f.x + f.width / 2;
        const double cy = f.y + f.height / 2;
        for (const windows::hud::HudScreen& screen : screen_list.all) {
            const windows::main::WindowFrame& s = screen.frame;
            if (s.x <= cx && cx < s.x + s.width && s.y <= cy && cy < s.y + s.height) {
                return screen;
            }
        }
        return std::nullopt;
    }
    void set_frame(Id id, const windows::main::WindowFrame& frame) override {
        windows.at(id).frame = frame;
        calls.push_back(fmt::format("set_frame {} ({}, {}) {}x{}", id, frame.x, frame.y, frame.width, frame.height));
    }
    void remove(Id id) override {
        windows.erase(id);
        calls.push_back(fmt::format("remove {}", id));
    }

    // The user closes the window: its hook runs, then it goes.
    void user_close(Id id) {
        auto hook = windows.at(id).user_closed;
        hook(id);
        windows.erase(id);
    }
    // The user drags the window.
    void move(Id id, double x, double y) {
        windows.at(id).frame.x = x;
        windows.at(id).frame.y = y;
    }
    std::vector<std::string> take_calls() { return std::exchange(calls, {}); }

    windows::hud::HudScreens screen_list;
    bool fail_open = false;
    bool positions_known = true;
    std::map<Id, Window> windows;
    std::vector<std::string> calls;
    Id next_id = 1;
};

}  // namespace halvet::testing
