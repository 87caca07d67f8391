// The caption window's size and place, as pure rules: the width from the screen and the width mode, the height from
// the caption layout, the screen and origin it opens at, and the frame an anchored resize gives. Coordinates are the
// widget kit's logical, top-left ones: an origin is a window's top-left corner.
//
//   double w = hud_width(1440.0, HudWidthMode::Narrow);                   // 720
//   float h = hud_height({.rows = 1, .font_scale = 1.0F});                // 206
//   HudTarget target = hud_target(screens, prefs.hud_last_origin, HudWidthMode::Narrow, layout);
#pragma once

#include "app/core/windows/main/mode_controller.h"
#include "app/core/windows/main/window_port.h"

#include <array>
#include <optional>
#include <vector>

namespace halvet::windows::hud {

enum class HudWidthMode : std::uint8_t { Narrow = 0, Wide = 1 };

struct HudPoint {
    double x = 0;
    double y = 0;
    friend bool operator==(const HudPoint&, const HudPoint&) = default;
};

// One screen: its whole frame and the part panels and docks leave free.
struct HudScreen {
    main::WindowFrame frame;
    main::WindowFrame visible;
    friend bool operator==(const HudScreen&, const HudScreen&) = default;
};

// The screens a caption window may open on.
struct HudScreens {
    std::vector<HudScreen> all;            // in the platform's order
    std::optional<HudScreen> main_window;  // the screen holding the main window
    std::optional<HudScreen> main;         // the primary screen
};

// Half the visible width (at least 420) or all of it, never wider than the screen; 560 without a screen or with a
// visible width of 0 or less.
double hud_width(std::optional<double> visible_width, HudWidthMode mode);

// Title bar, padding and the caption rows at the font scale, rounded up to a whole point (in float, as stored).
float hud_height(const main::CaptionLayout& layout);

// The screen a caption window opens on: the first whose frame holds the remembered origin (left and top edges in,
// right and bottom out), else the main window's screen, else the primary one.
struct ScreenChoice {
    std::optional<HudScreen> screen;
    bool remembered = false;
};
ScreenChoice choose_screen(const HudScreens& screens, const std::optional<HudPoint>& remembered);

// 20 from the right and the top of the visible frame; x kept on the screen, y never clamped.
HudPoint default_origin(const main::WindowFrame& visible, double width);
// The remembered origin with the whole window pulled onto the visible frame.
HudPoint clamped_origin(HudPoint origin, const main::WindowFrame& visible, double width, double height);

struct HudTarget {
    double width = 0;
    double height = 0;
    // Nothing without a screen: the window keeps where the window system puts it.
    std::optional<HudPoint> origin;
    bool remembered = false;
};
HudTarget hud_target(const HudScreens& screens, const std::optional<std::array<float, 2>>& last_origin,
                     HudWidthMode mode, const main::CaptionLayout& layout);

// The new frame of a resize that keeps the top edge; x is pulled left so the window stays on its visible frame.
main::WindowFrame anchored_frame(const main::WindowFrame& current, const std::optional<main::WindowFrame>& visible,
                                 double width, double height);

}  // namespace halvet::windows::hud
