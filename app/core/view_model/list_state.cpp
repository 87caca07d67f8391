/*
 * Keeps the scroll position as an anchor, an item and an offset into it, or as a flag for the end,
 * and turns it into pixels only when asked. Clamping happens on reading, so heights, count and
 * viewport may change in any order without correcting the anchor.
 */
#include "app/core/view_model/list_state.h"

#include <algorithm>

namespace halvet {

bool ListState::splice_to(int count) {
    const int current = item_count();
    if (count == current) {
        return false;
    }
    if (count > current) {
        m_heights.append(count - current);
    } else {
        m_heights.truncate(std::max(count, 0));
    }
    return true;
}

void ListState::reset(int count) {
    m_heights.clear();
    m_heights.append(std::max(count, 0));
    m_top_item = 0;
    m_offset_in_item = 0;
    m_at_end = false;
}

void ListState::set_item_height(int item, int height) {
    // Checked here because RowHeights::set_height() indexes its rows without a check.
    if (item >= 0 && item < item_count()) {
        m_heights.set_height(item, std::max(height, 0));
    }
}

void ListState::set_viewport_height(int height) {
    m_viewport = std::max(height, 0);
}

void ListState::measure(const ListMeasures& measures) {
    set_viewport_height(measures.viewport_height);
    for (const auto& [item, height] : measures.item_heights) {
        set_item_height(item, height);
    }
}

std::int64_t ListState::max_offset() const {
    return std::max<std::int64_t>(content_height() - m_viewport, 0);
}

std::int64_t ListState::offset() const {
    // The anchor item may have been dropped by splice_to(), which leaves the anchor as it was; the
    // position then reads as the end.
    if (m_at_end || m_top_item >= item_count()) {
        return max_offset();
    }
    return std::clamp<std::int64_t>(m_heights.offset_of(m_top_item) + m_offset_in_item, 0, max_offset());
}

int ListState::top_item() const {
    // row_at() gives -1 for an empty list, which becomes 0 here.
    return std::max(m_heights.row_at(offset()), 0);
}

std::int64_t ListState::offset_in_top_item() const {
    return item_count() == 0 ? 0 : offset() - m_heights.offset_of(top_item());
}

void ListState::scroll_to_item(int item, std::int64_t offset_in_item) {
    if (item >= item_count()) {
        m_at_end = true;
        return;
    }
    m_at_end = false;
    m_top_item = std::max(item, 0);
    m_offset_in_item = std::max<std::int64_t>(offset_in_item, 0);
}

void ListState::scroll_to_offset(std::int64_t offset) {
    const std::int64_t clamped = std::clamp<std::int64_t>(offset, 0, max_offset());
    // Cleared even when the offset is the largest one, so a list scrolled here does not follow its
    // end as items grow.
    m_at_end = false;
    if (item_count() == 0) {
        m_top_item = 0;
        m_offset_in_item = 0;
        return;
    }
    // With three rows of 40, a viewport of 60 and offset 50, the anchor becomes item 1 and 10 into
    // it.
    m_top_item = m_heights.row_at(clamped);
    m_offset_in_item = clamped - m_heights.offset_of(m_top_item);
}

}  // namespace halvet
