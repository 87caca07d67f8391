/*
 * Estimates how much of a window is out of sight by testing sample points instead of intersecting
 * areas, so overlapping covers cannot be counted twice. obscured_ratio first passes each window
 * description through covering_rect, which reads its numbers with find_f64 and either yields a
 * rectangle or drops the window. It then tests the centre of each grid cell against the screens
 * and, if the point is on one, against the remaining rectangles. Nothing is kept between calls.
 */
#include "app/core/windows/main/obscured_ratio.h"

#include <nlohmann/json.hpp>

#include <array>

namespace halvet::windows::shared {
namespace {

constexpr int kGrid = 16;
constexpr double kMinAlpha = 0.1;

// Half-open on the right and bottom edges, so that two windows side by side never both hold a sample.
bool holds(const QRectF& rect, double x, double y) {
    // A rectangle at x 0 with width 100 holds 0 but not 100; one of zero width or height holds
    // nothing.
    return rect.x() <= x && x < rect.x() + rect.width() && rect.y() <= y && y < rect.y() + rect.height();
}

std::optional<QRectF> covering_rect(const nlohmann::json& description, std::int64_t own_pid) {
    const std::optional<double> layer = find_f64(description, kWindowLayer);
    if (!layer || *layer != kNormalWindowLayer) {
        return std::nullopt;
    }
    // A missing pid or alpha lets the window count as a cover, whereas a missing layer has already
    // dropped it above.
    if (const auto pid = find_f64(description, kWindowOwnerPid); pid && static_cast<std::int64_t>(*pid) == own_pid) {
        return std::nullopt;
    }
    if (const auto alpha = find_f64(description, kWindowAlpha); alpha && *alpha < kMinAlpha) {
        return std::nullopt;
    }
    const auto bounds = description.find(kWindowBounds);
    if (bounds == description.end()) {
        return std::nullopt;
    }
    const auto x = find_f64(*bounds, "X");
    const auto y = find_f64(*bounds, "Y");
    const auto width = find_f64(*bounds, "Width");
    const auto height = find_f64(*bounds, "Height");
    // A bounds value that is not an object also ends here, since find_f64 then answers nothing for
    // all four.
    if (!x || !y || !width || !height) {
        return std::nullopt;
    }
    return QRectF(*x, *y, *width, *height);
}

}  // namespace

std::optional<double> find_f64(const nlohmann::json& dictionary, std::string_view key) {
    if (!dictionary.is_object()) {
        return std::nullopt;
    }
    const auto it = dictionary.find(key);
    if (it == dictionary.end() || !it->is_number()) {
        return std::nullopt;
    }
    return it->get<double>();
}

float obscured_ratio(const QRectF& window, const std::vector<QRectF>& screens,
                     const std::optional<std::vector<nlohmann::json>>& covering, std::int64_t own_pid) {
    // Written as negated comparisons so that a NaN size is caught too; `width <= 0` would let it
    // through.
    if (!(window.width() > 0) || !(window.height() > 0) || screens.empty()) {
        return 0;
    }
    std::vector<QRectF> covers;
    if (covering) {
        covers.reserve(covering->size());
        for (const auto& description : *covering) {
            if (auto rect = covering_rect(description, own_pid)) {
                covers.push_back(*rect);
            }
        }
    }
    // Column centres once; each row then only varies y.
    std::array<double, kGrid> xs{};
    for (int j = 0; j < kGrid; ++j) {
        // The 0.5 moves each sample to the middle of its cell: a window at x 100 with width 160 is
        // sampled at 105, 115 and so on up to 255.
        xs[static_cast<std::size_t>(j)] = window.x() + window.width() * (j + 0.5) / kGrid;
    }
    int covered = 0;
    for (int i = 0; i < kGrid; ++i) {
        const double y = window.y() + window.height() * (i + 0.5) / kGrid;
        for (const double x : xs) {
            bool on_screen = false;
            for (const auto& screen : screens) {
                if (holds(screen, x, y)) {
                    on_screen = true;
                    break;
                }
            }
            // An off-screen point is hidden already, so the loop over the covers is skipped and
            // the point counts once.
            bool hidden = !on_screen;
            for (std::size_t k = 0; !hidden && k < covers.size(); ++k) {
                hidden = holds(covers[k], x, y);
            }
            covered += hidden ? 1 : 0;
        }
    }
    // With only the right half covered, 8 of 16 columns are hidden in each row: 128 / 256 = 0.5.
    return static_cast<float>(covered) / static_cast<float>(kGrid * kGrid);
}

}  // namespace halvet::windows::shared
