/*
 * Keeps a layout's items and turns the rectangles computed by the derived class into real
 * geometry. Both the height for a width and the final placing ask the same placement(), so the
 * height promised to the parent matches what is laid out. Hidden items stay in the list but take
 * no part in sizes or placing.
 */
#include "app/ui/kit/items_layout.h"

#include <QtWidgets/QWidget>

namespace halvet::kit {

ItemsLayout::ItemsLayout(QWidget* parent, int gap) : QLayout(parent), m_gap(gap) {
    setContentsMargins(0, 0, 0, 0);
}

// Deletes the layout items only; the widgets they wrap belong to their parent widget.
ItemsLayout::~ItemsLayout() {
    for (QLayoutItem* item : m_items) {
        delete item;
    }
}

void ItemsLayout::addItem(QLayoutItem* item) {
    m_items.push_back(item);
}

int ItemsLayout::count() const {
    return static_cast<int>(m_items.size());
}

QLayoutItem* ItemsLayout::itemAt(int index) const {
    return index >= 0 && index < count() ? m_items[static_cast<std::size_t>(index)] : nullptr;
}

// The caller owns the returned item from here on, and later items move down by one index.
QLayoutItem* ItemsLayout::takeAt(int index) {
    if (index < 0 || index >= count()) {
        return nullptr;
    }
    QLayoutItem* item = m_items[static_cast<std::size_t>(index)];
    m_items.erase(m_items.begin() + index);
    return item;
}

Qt::Orientations ItemsLayout::expandingDirections() const {
    return {};
}

bool ItemsLayout::hasHeightForWidth() const {
    return true;
}

// The margins come off the width before placing and are added back to the height. In FlowLayout
// with no margins and a gap of 8, items of 60x20 and 50x20 in a width of 100 need two lines: 20 +
// 8 + 20 = 48.
int ItemsLayout::heightForWidth(int width) const {
    const QMargins margins = contentsMargins();
    return placement(width - margins.left() - margins.right()).height + margins.top() + margins.bottom();
}

void ItemsLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    const QRect inner = rect.marginsRemoved(contentsMargins());
    const std::vector<QLayoutItem*> shown = shown_items();
    const FlowPlacement placed = placement(inner.width());
    // Rectangle i belongs to shown item i, so placement() must keep the order of shown_items().
    for (std::size_t i = 0; i < shown.size() && i < placed.items.size(); ++i) {
        shown[i]->setGeometry(placed.items[i].translated(inner.topLeft()));
    }
}

QSize ItemsLayout::minimumSize() const {
    return largest_shown();
}

QSize ItemsLayout::sizeHint() const {
    // Goes through the virtual minimumSize(), so an override there changes the preferred size too.
    return minimumSize();
}

std::vector<QLayoutItem*> ItemsLayout::shown_items() const {
    std::vector<QLayoutItem*> shown;
    for (QLayoutItem* item : m_items) {
        if (!item->isEmpty()) {
            shown.push_back(item);
        }
    }
    return shown;
}

QSize ItemsLayout::wanted_size(const QLayoutItem& item) {
    const QWidget* widget = item.widget();
    if (widget == nullptr) {
        return item.sizeHint();
    }
    // The later bounds win: a hint of 40, a minimum hint of 50 and a maximum of 45 give 45, unless
    // the explicit minimum is larger.
    return widget->sizeHint()
        .expandedTo(widget->minimumSizeHint())
        .boundedTo(widget->maximumSize())
        .expandedTo(widget->minimumSize());
}

std::vector<QSize> ItemsLayout::shown_sizes() const {
    std::vector<QSize> sizes;
    for (const QLayoutItem* item : shown_items()) {
        sizes.push_back(wanted_size(*item));
    }
    return sizes;
}

QSize ItemsLayout::largest_shown() const {
    QSize largest;
    for (const QSize& size : shown_sizes()) {
        largest = largest.expandedTo(size);
    }
    const QMargins margins = contentsMargins();
    return largest + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

}  // namespace halvet::kit
