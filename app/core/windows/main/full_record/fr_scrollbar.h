// The full-record list's scrollbar: the list scrolls by rows and measures only those it shows, so the bar maps its
// offsets to rows through the running row-height estimate (88 px until the first one). Rebuilt on every render.
//
//   record::FrScrollbar bar{.count = rows, .row_height_estimate = estimate, .viewport_width = w, .viewport_height = h};
//   int extent = bar.content_size().height;       // at least the viewport
//   if (auto row = bar.row_at(2475)) list.scroll_to_row(*row);
//
// Thread rule: a plain value; any thread.
#pragma once

#include <cstddef>
#include <optional>

namespace halvet::record {

struct FrContentSize {
    double width = 0;
    double height = 0;
};

struct FrScrollbar {
    std::size_t count = 0;             // the list's rows at render time
    float row_height_estimate = 0.0F;  // 0 or less: unknown
    double viewport_width = 0;         // 0 before the first layout
    double viewport_height = 0;

    float row_height() const;
    FrContentSize content_size() const;
    // The top row for a bar offset (0 at the top, growing downward), rounded half away from zero and kept within the
    // rows; none when there are no rows.
    std::optional<std::size_t> row_at(double offset) const;
};

}  // namespace halvet::record
