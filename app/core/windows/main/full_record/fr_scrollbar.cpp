/*
 * Treats all rows as equally tall, so that the content height and the row found for an offset rest
 * on the same figure.
 */
#include "app/core/windows/main/full_record/fr_scrollbar.h"

#include "app/core/windows/main/full_record/record_view_rules.h"

#include <algorithm>
#include <cmath>

namespace halvet::record {

float FrScrollbar::row_height() const {
    return row_height_estimate > 0.0F ? row_height_estimate : kRowHeightUnknownPx;
}

FrContentSize FrScrollbar::content_size() const {
    return {.width = viewport_width, .height = std::max(static_cast<double>(count) * row_height(), viewport_height)};
}

std::optional<std::size_t> FrScrollbar::row_at(double offset) const {
    if (count == 0) {
        return std::nullopt;
    }
    const double rows = static_cast<double>(count);
    const double y = std::clamp(offset, 0.0, rows * row_height());
    // At 88 px a row, offset 2475 is 28.125 rows, so row 28. The bottom offset rounds to count
    // itself, which the min brings back to the last row.
    const double row = std::round(y / row_height());
    return std::min(static_cast<std::size_t>(row), count - 1);
}

}  // namespace halvet::record
