/*
 * Rounds the size to whole pixels, 13.5 to 14, and requests a square icon.
 */
#include "app/ui/shared/icons.h"

#include "app/ui/kit/kit.h"

#include <cmath>

namespace halvet::icons {

QIcon ic(std::string_view name, float size, QColor color) {
    const int pixels = static_cast<int>(std::lround(size));
    return kit::icon(name, QSize(pixels, pixels), color);
}

}  // namespace halvet::icons
