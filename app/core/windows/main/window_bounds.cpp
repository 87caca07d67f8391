/*
 * Places windows by plain rectangle arithmetic in one coordinate space for all displays. The
 * centring function is the base: the minimum size is its result without the origin, and the
 * saved-bounds fit falls back to it when no display matches.
 */
#include "app/core/windows/main/window_bounds.h"

#include <algorithm>

namespace halvet::windows::shared {

QRectF centered_visible(double width, double height, const std::optional<QRectF>& main_visible) {
    if (!main_visible) {
        return QRectF(0, 0, width, height);
    }
    const double w = std::min(width, main_visible->width());
    const double h = std::min(height, main_visible->height());
    return QRectF(main_visible->x() + (main_visible->width() - w) / 2,
                  main_visible->y() + (main_visible->height() - h) / 2, w, h);
}

QSizeF minimum_within_visible(double width, double height, const std::optional<QRectF>& main_visible) {
    return centered_visible(width, height, main_visible).size();
}

QRectF fit_bounds_to_visible(const QRectF& saved, const std::vector<QRectF>& visible_areas,
                             const std::optional<QRectF>& main_visible) {
    const QRectF* best = nullptr;
    double best_area = 0;
    for (const auto& area : visible_areas) {
        const QRectF overlap = area.intersected(saved);
        const double overlap_area = overlap.isEmpty() ? 0 : overlap.width() * overlap.height();
        // Displays that merely touch `saved` count as no overlap, so they cannot win with an area
        // of zero.
        if (overlap_area > 0 && overlap_area >= best_area) {
            best = &area;
            best_area = overlap_area;
        }
    }
    if (best == nullptr) {
        return centered_visible(saved.width(), saved.height(), main_visible);
    }
    const double w = std::min(saved.width(), best->width());
    const double h = std::min(saved.height(), best->height());
    // The size is reduced first because `std::clamp` needs its upper bound no lower than its lower
    // one. On an area from x 0 to 1440, a window 400 wide saved at x 1300 moves to 1040.
    const double x = std::clamp(saved.x(), best->x(), best->x() + best->width() - w);
    const double y = std::clamp(saved.y(), best->y(), best->y() + best->height() - h);
    return QRectF(x, y, w, h);
}

}  // namespace halvet::windows::shared
