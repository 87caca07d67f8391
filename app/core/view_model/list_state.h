// The state of a long list as its controller keeps it: the item count, every item's height (measured once, else an
// estimate), and the scroll position as a top item and an offset into it. Offsets count down from the top of the
// content, so the largest offset is the content height less the viewport height. Items are spliced at the tail only,
// so the heights of the items that stay are kept.
//
//   ListState list(40);
//   list.splice_to(rows.size());          // rows appended or dropped at the end
//   list.set_viewport_height(600);
//   list.scroll_to_item(list.item_count());   // past the last item: the end
//   bool pill = list.max_offset() > 0 && list.distance_to_end() >= 100;
//
// UI thread only.
#pragma once

#include "app/core/view_model/row_heights.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace halvet {

// What a list's widget measured: its viewport and the heights of the items it laid out.
struct ListMeasures {
    int viewport_height = 0;
    std::vector<std::pair<int, int>> item_heights;  // (item, height)
};

class ListState {
public:
    explicit ListState(int estimate = 40) : m_heights(estimate) {}

    int item_count() const { return m_heights.size(); }
    // Appends or drops items at the end until there are `count`; false when the count was already right.
    bool splice_to(int count);
    void reset(int count);

    kit::RowHeights& heights() { return m_heights; }
    const kit::RowHeights& heights() const { return m_heights; }
    void set_item_height(int item, int height);

    void set_viewport_height(int height);
    // The viewport and each measured item's height; an item past the count is left out.
    void measure(const ListMeasures& measures);
    int viewport_height() const { return m_viewport; }
    std::int64_t content_height() const { return m_heights.total(); }
    std::int64_t max_offset() const;
    // The current offset from the top, within 0..max_offset(); at the end while scrolled there and nothing since.
    std::int64_t offset() const;
    std::int64_t distance_to_end() const { return max_offset() - offset(); }
    int top_item() const;
    std::int64_t offset_in_top_item() const;

    // An item at or past the count scrolls to the end, and the list keeps to its end as items grow.
    void scroll_to_item(int item, std::int64_t offset_in_item = 0);
    void scroll_to_offset(std::int64_t offset);
    // Scrolled to the end by scroll_to_item() and not moved since: the view keeps showing the end.
    bool pinned_to_end() const { return m_at_end; }

private:
    kit::RowHeights m_heights;
    int m_viewport = 0;
    int m_top_item = 0;
    std::int64_t m_offset_in_item = 0;
    bool m_at_end = false;
};

}  // namespace halvet
