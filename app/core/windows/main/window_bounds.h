// Where a window opens: centred on the main display's visible area, or at saved bounds fitted to the displays.
//
//   QRectF settings = windows::shared::centered_visible(1040, 760, main_visible_area);
//   QSizeF least = windows::shared::minimum_within_visible(980, 600, main_visible_area);
//   QRectF main = windows::shared::fit_bounds_to_visible(saved, visible_areas, main_visible_area);
//
// Pure functions over the displays' visible areas (logical pixels); the widget layer reads the screens.
#pragma once

#include <QtCore/QRectF>

#include <optional>
#include <vector>

namespace halvet::windows::shared {

// `width` x `height` (each reduced to the visible area) centred on `main_visible`; at the origin without a display.
QRectF centered_visible(double width, double height, const std::optional<QRectF>& main_visible);

// The least size of a window, `width` x `height` each reduced to the main display's visible area, so that a small or
// highly scaled display can still hold the whole window.
QSizeF minimum_within_visible(double width, double height, const std::optional<QRectF>& main_visible);

// `saved` on the display whose visible area it overlaps most (the later one on a tie), its size reduced to that
// area and its origin moved inside it; centred on the main display with the saved size when it overlaps none.
QRectF fit_bounds_to_visible(const QRectF& saved, const std::vector<QRectF>& visible_areas,
                             const std::optional<QRectF>& main_visible);

}  // namespace halvet::windows::shared
