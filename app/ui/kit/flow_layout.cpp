#include "app/ui/kit/flow_layout.h"

#include <QtWidgets/QWidget>

#include <algorithm>

namespace halvet::kit {

FlowPlacement flow_placement(const std::vector<QSize>& sizes, int width, int gap) {
    FlowPlacement placed;
    placed.items.reserve(sizes.size());
    int x = 0;
    int y = 0;
    int line_height = 0;
    for (const QSize& size : sizes) {
        if (x > 0 && x + size.width() > width) {
            x = 0;
            y += line_height + gap;
            line_height = 0;
        }
        // Wider than the row: cut to it, to shorten its own text rather than reach past the row's edge.
        placed.items.emplace_back(QPoint(x, y),
                                  QSize(width > 0 ? std::min(size.width(), width) : size.width(), size.height()));
        x += placed.items.back().width() + gap;
        line_height = std::max(line_height, size.height());
    }
    placed.height = sizes.empty() ? 0 : y + line_height;
    return placed;
}

FlowLayout::FlowLayout(QWidget* parent, int gap) : ItemsLayout(parent, gap) {}

FlowPlacement FlowLayout::placement(int width) const {
    return flow_placement(shown_sizes(), width, gap());
}

QSize FlowLayout::minimumSize() const {
    // As narrow as the widest item's least width.
    QSize widest;
    for (const QLayoutItem* item : shown_items()) {
        widest = widest.expandedTo(item->minimumSize());
    }
    const QMargins margins = contentsMargins();
    return widest + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

}  // namespace halvet::kit
