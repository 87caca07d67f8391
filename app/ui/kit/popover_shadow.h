// UI thread only. The drop shadow of floating frames (the meeting header's popovers, the resume guard, the tour's
// card and pill): black at 0.6, 22 px down, blur 60 px.
//
//   kit::apply_popover_shadow(*panel);
#pragma once

#include <QtCore/QPointF>
#include <QtGui/QColor>

#include <vector>

class QWidget;

namespace halvet::kit {

struct BoxShadow {
    QColor color;
    QPointF offset;
    qreal blur = 0;
    qreal spread = 0;
    bool inset = false;
};

std::vector<BoxShadow> popover_shadow();

// Draws the first shadow of `popover_shadow()` under `frame`.
void apply_popover_shadow(QWidget& frame);

}  // namespace halvet::kit
