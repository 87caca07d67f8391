/*
 * Compares two sets of bar heights pair by pair and stops at the first visible difference.
 */
#include "app/core/view_model/bar_heights.h"

#include <cmath>
#include <cstddef>

namespace halvet {

bool bars_moved_visibly(std::span<const float> shown, std::span<const float> next) {
    constexpr float kVisibleStepPx = 0.5F;
    // Settled first, because the loop indexes both spans by one size.
    if (shown.size() != next.size()) {
        return true;
    }
    for (std::size_t i = 0; i < shown.size(); ++i) {
        if (std::abs(next[i] - shown[i]) >= kVisibleStepPx) {
            return true;
        }
    }
    return false;
}

}  // namespace halvet
