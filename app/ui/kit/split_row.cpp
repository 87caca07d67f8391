/*
 * Places a leading and a trailing group of items, on one line when both fit and otherwise with the
 * trailing group on lines of its own below. SplitRow sorts its visible items into two lists of
 * sizes, and the free functions work on those sizes alone. Horizontal places are settled before
 * items are centred, because a line is recognised by the top its items share and centring changes
 * that top.
 */
#include "app/ui/kit/split_row.h"

#include <algorithm>
#include <map>

namespace halvet::kit {
namespace {

// Gaps stand only between items: widths 40 and 60 with a gap of 8 give 108. An empty list is
// answered apart, since its unsigned size less one would wrap round.
int line_width(const std::vector<QSize>& sizes, int gap) {
    int width = 0;
    for (const QSize& size : sizes) {
        width += size.width();
    }
    return sizes.empty() ? 0 : width + gap * static_cast<int>(sizes.size() - 1);
}

// Each line (the items sharing a top) ends at `width`.
void end_lines_at(FlowPlacement& placed, int width) {
    std::map<int, int> right_of_line;
    for (const QRect& item : placed.items) {
        int& right = right_of_line[item.top()];
        // QRect::right() is left + width - 1, so one more gives the edge just past the item.
        right = std::max(right, item.right() + 1);
    }
    for (QRect& item : placed.items) {
        item.translate(std::max(0, width - right_of_line[item.top()]), 0);
    }
}

void centre_in_lines(FlowPlacement& placed) {
    std::map<int, int> height_of_line;
    for (const QRect& item : placed.items) {
        int& height = height_of_line[item.top()];
        height = std::max(height, item.height());
    }
    for (QRect& item : placed.items) {
        item.translate(0, (height_of_line[item.top()] - item.height()) / 2);
    }
}

}  // namespace

FlowPlacement split_row_placement(const std::vector<QSize>& lead, const std::vector<QSize>& trail, int width, int gap) {
    const int lead_width = line_width(lead, gap);
    const int trail_width = line_width(trail, gap);
    const bool both = !lead.empty() && !trail.empty();
    if (lead_width + trail_width + (both ? gap : 0) <= width) {
        std::vector<QSize> all = lead;
        all.insert(all.end(), trail.begin(), trail.end());
        FlowPlacement placed = flow_placement(all, width, gap);
        for (std::size_t i = lead.size(); i < placed.items.size(); ++i) {
            // The slack of the line: with width 300, groups of 100 and 60 and a gap of 8, the
            // trailing items move right by 132.
            placed.items[i].translate(width - lead_width - trail_width - (both ? gap : 0), 0);
        }
        centre_in_lines(placed);
        return placed;
    }
    FlowPlacement placed = flow_placement(lead, width, gap);
    FlowPlacement below = flow_placement(trail, width, gap);
    end_lines_at(below, width);
    const int top = lead.empty() ? 0 : placed.height + gap;
    for (const QRect& item : below.items) {
        placed.items.push_back(item.translated(0, top));
    }
    placed.height = top + below.height;
    centre_in_lines(placed);
    return placed;
}

SplitRow::SplitRow(QWidget* parent, int gap) : ItemsLayout(parent, gap) {}

void SplitRow::split_here() {
    // The index counts hidden items too, as the loop in placement() does.
    m_split = count();
}

FlowPlacement SplitRow::placement(int width) const {
    std::vector<QSize> lead;
    std::vector<QSize> trail;
    for (int i = 0; i < count(); ++i) {
        const QLayoutItem* item = itemAt(i);
        if (!item->isEmpty()) {
            (m_split >= 0 && i >= m_split ? trail : lead).push_back(wanted_size(*item));
        }
    }
    return split_row_placement(lead, trail, width, gap());
}

QSize SplitRow::sizeHint() const {
    // Everything on one line.
    const QMargins margins = contentsMargins();
    return QSize(line_width(shown_sizes(), gap()) + margins.left() + margins.right(), largest_shown().height());
}

}  // namespace halvet::kit
