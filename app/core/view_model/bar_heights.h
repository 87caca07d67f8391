// Thread-safe (pure). When animated bars are drawn again: a level meter or speaking bars whose heights move by less
// than half a pixel look the same, and each redraw also repaints what lies beneath the bars.
//
//   if (bars_moved_visibly(drawn, next)) { drawn = next; update(); }
#pragma once

#include <span>

namespace halvet {

// True when some bar of `next` is at least half a pixel from the same bar in `shown`, or the counts differ.
bool bars_moved_visibly(std::span<const float> shown, std::span<const float> next);

}  // namespace halvet
