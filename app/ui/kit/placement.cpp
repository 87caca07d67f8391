#include "app/ui/kit/placement.h"

#include <algorithm>

namespace halvet::kit {

QRect place_near(const QRect& anchor, const QSize& size, const QRect& bounds, int gap) {
    int y = anchor.bottom() + 1 + gap;
    const int above = anchor.top() - gap - size.height();
    if (y + size.height() > bounds.bottom() + 1 && above >= bounds.top()) {
        y = above;
    }
    int x = anchor.left();
    // Right and bottom edges first, so a box larger than the bounds ends up on their top-left corner.
    x = std::max(std::min(x, bounds.right() + 1 - size.width()), bounds.left());
    y = std::max(std::min(y, bounds.bottom() + 1 - size.height()), bounds.top());
    return QRect(QPoint(x, y), size);
}

}  // namespace halvet::kit
