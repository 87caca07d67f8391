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
        placed.items.emplace_back(QPoint(x, y), size);
        x += size.width() + gap;
        line_height = std::max(line_height, size.height());
    }
    placed.height = sizes.empty() ? 0 : y + line_height;
    return placed;
}

FlowLayout::FlowLayout(QWidget* parent, int gap) : QLayout(parent), m_gap(gap) {
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
    for (QLayoutItem* item : m_items) {
        delete item;
    }
}

void FlowLayout::addItem(QLayoutItem* item) {
    m_items.push_back(item);
}

int FlowLayout::count() const {
    return static_cast<int>(m_items.size());
}

QLayoutItem* FlowLayout::itemAt(int index) const {
    return index >= 0 && index < count() ? m_items[static_cast<std::size_t>(index)] : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index) {
    if (index < 0 || index >= count()) {
        return nullptr;
    }
    QLayoutItem* item = m_items[static_cast<std::size_t>(index)];
    m_items.erase(m_items.begin() + index);
    return item;
}

Qt::Orientations FlowLayout::expandingDirections() const {
    return {};
}

bool FlowLayout::hasHeightForWidth() const {
    return true;
}

std::vector<QSize> FlowLayout::visible_sizes() const {
    std::vector<QSize> sizes;
    for (QLayoutItem* item : m_items) {
        if (!item->isEmpty()) {
            sizes.push_back(item->sizeHint());
        }
    }
    return sizes;
}

int FlowLayout::heightForWidth(int width) const {
    const QMargins margins = contentsMargins();
    const int inner = width - margins.left() - margins.right();
    return flow_placement(visible_sizes(), inner, m_gap).height + margins.top() + margins.bottom();
}

QSize FlowLayout::minimumSize() const {
    // As narrow as the widest item: everything else wraps.
    QSize widest;
    for (QLayoutItem* item : m_items) {
        if (!item->isEmpty()) {
            widest = widest.expandedTo(item->minimumSize());
        }
    }
    const QMargins margins = contentsMargins();
    return widest + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

QSize FlowLayout::sizeHint() const {
    // No preferred width of its own: the height follows whatever width the row is given (heightForWidth).
    return minimumSize();
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    const QRect inner = rect.marginsRemoved(contentsMargins());
    const FlowPlacement placed = flow_placement(visible_sizes(), inner.width(), m_gap);
    std::size_t next = 0;
    for (QLayoutItem* item : m_items) {
        if (!item->isEmpty()) {
            item->setGeometry(placed.items[next++].translated(inner.topLeft()));
        }
    }
}

}  // namespace halvet::kit
