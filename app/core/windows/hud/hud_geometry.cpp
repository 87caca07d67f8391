/*
 * Works out where a caption window goes and how big it is from plain numbers, touching no window
 * and keeping no state. hud_target picks the screen first, because the width depends on its
 * visible frame and the origin depends on that width. Screens are looked up by their whole frame,
 * while sizes and origins are fitted to the visible part.
 */
#include "app/core/windows/hud/hud_geometry.h"

#include <algorithm>
#include <cmath>

namespace halvet::windows::hud {
namespace {

constexpr double kNarrowMinWidth = 420;
constexpr double kScreenlessWidth = 560;
constexpr double kEdgeMargin = 20;

// The largest x at which the window still fits. For a window wider than the frame it is visible.x,
// which keeps std::clamp's upper bound from falling below its lower one, where the result would be
// undefined.
double right_limit(const main::WindowFrame& visible, double width) {
    return std::max(visible.x + visible.width - width, visible.x);
}

bool holds(const main::WindowFrame& frame, HudPoint point) {
    return frame.x <= point.x && point.x < frame.x + frame.width && frame.y <= point.y &&
           point.y < frame.y + frame.height;
}

}  // namespace

double hud_width(std::optional<double> visible_width, HudWidthMode mode) {
    if (!visible_width || *visible_width <= 0) {
        return kScreenlessWidth;
    }
    const double vw = *visible_width;
    const double factor = mode == HudWidthMode::Wide ? 1.0 : 0.5;
    // The 420 minimum yields to a screen narrower than that: 1440 gives 720, 600 gives 420 rather
    // than 300, and 300 gives all 300.
    return std::round(std::min(std::max(vw * factor, std::min(vw, kNarrowMinWidth)), vw));
}

float hud_height(const main::CaptionLayout& layout) {
    // Kept in float step by step: the stored scale widened to double makes 1.2 at one row 231 instead of 230.
    const bool translation_first = layout.translation_first && layout.rows > 0;
    // At scale 1, two rows come to 18 + 44 = 62 with the translation first and 22 + 36 = 58
    // otherwise, so heights of 272 and 260; one row gives 40 either way.
    const float base = translation_first ? 18.0F : 22.0F;
    const float per_row = translation_first ? 22.0F : 18.0F;
    const float rows = static_cast<float>(layout.rows);
    float height = per_row * rows;
    height = base + height;
    height = layout.font_scale * height;
    height = height + 11.0F;
    height = 3.0F * height;
    height = height + 53.0F;
    return std::ceil(height);
}

ScreenChoice choose_screen(const HudScreens& screens, const std::optional<HudPoint>& remembered) {
    if (remembered) {
        for (const HudScreen& screen : screens.all) {
            if (holds(screen.frame, *remembered)) {
                return {.screen = screen, .remembered = true};
            }
        }
    }
    return {.screen = screens.main_window ? screens.main_window : screens.main, .remembered = false};
}

HudPoint default_origin(const main::WindowFrame& visible, double width) {
    // On a 1440 wide frame at x 0, a 720 window lands at 700; a full-width one would land at -20
    // and is held at 0.
    return {.x = std::clamp(visible.x + visible.width - width - kEdgeMargin, visible.x, right_limit(visible, width)),
            .y = visible.y + kEdgeMargin};
}

HudPoint clamped_origin(HudPoint origin, const main::WindowFrame& visible, double width, double height) {
    // A window taller than the frame is put at its top and overflows at the bottom.
    return {.x = std::clamp(origin.x, visible.x, right_limit(visible, width)),
            .y = std::clamp(origin.y, visible.y, std::max(visible.y + visible.height - height, visible.y))};
}

HudTarget hud_target(const HudScreens& screens, const std::optional<std::array<float, 2>>& last_origin,
                     HudWidthMode mode, const main::CaptionLayout& layout) {
    std::optional<HudPoint> remembered;
    if (last_origin) {
        remembered = HudPoint{(*last_origin)[0], (*last_origin)[1]};
    }
    const ScreenChoice choice = choose_screen(screens, remembered);
    HudTarget target{
        .width = hud_width(choice.screen ? std::optional<double>(choice.screen->visible.width) : std::nullopt, mode),
        .height = hud_height(layout),
        .remembered = choice.remembered,
    };
    if (!choice.screen) {
        return target;
    }
    const main::WindowFrame& visible = choice.screen->visible;
    target.origin = choice.remembered ? clamped_origin(*remembered, visible, target.width, target.height)
                                      : default_origin(visible, target.width);
    return target;
}

main::WindowFrame anchored_frame(const main::WindowFrame& current, const std::optional<main::WindowFrame>& visible,
                                 double width, double height) {
    // The new width sets the limit: a window at 900 resized to 720 on a 1440 frame moves to 720.
    const double x = visible ? std::clamp(current.x, visible->x, right_limit(*visible, width)) : current.x;
    return {.x = x, .y = current.y, .width = width, .height = height};
}

}  // namespace halvet::windows::hud
