// Thread-safe (pure). Where a floating box (tooltip, popover) goes next to its anchor so that it stays inside the
// bounds (the screen or the window).
//
//   QRect box = kit::place_near(anchor_rect, tip.sizeHint(), screen_rect, 6);
#pragma once

#include <QtCore/QRect>
#include <QtCore/QSize>

namespace halvet::kit {

// Below the anchor, left-aligned with it, `gap` pixels apart; above when there is no room below but room above; then
// moved left or up as little as needed to stay inside `bounds`. A box larger than the bounds keeps its top-left corner
// on the bounds' top-left.
QRect place_near(const QRect& anchor, const QSize& size, const QRect& bounds, int gap);

}  // namespace halvet::kit
