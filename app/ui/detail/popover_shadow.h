// UI thread only. The drop shadow of the meeting header's floating frames (the language and mode popovers, the resume
// guard): black at 0.6, 22 px down, blur 60 px.
//
//   detail::apply_popover_shadow(*panel);
#pragma once

#include <QtCore/QPointF>
#include <QtGui/QColor>

#include <vector>

class QWidget;

namespace halvet::ui::detail {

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

}  // namespace halvet::ui::detail
