/*
 * Places tiles in lines of equal columns. TileGrid passes its shown sizes to tile_placement, which
 * asks tile_columns how many columns fit and then sets each line below the one before.
 */
#include "app/ui/kit/tile_grid.h"

#include <algorithm>

namespace halvet::kit {

int tile_columns(std::size_t count, int widest, int width, int gap) {
    const int all = static_cast<int>(count);
    // Five tiles of 100 with a gap of 10 need 540 for one line and 320 for three columns, so a
    // width of 400 gives three and 300 gives one. No tiles also gives one, which keeps the result
    // fit to divide by.
    for (const int columns : {all, (all + 1) / 2}) {
        if (columns > 0 && columns * widest + (columns - 1) * gap <= width) {
            return columns;
        }
    }
    return 1;
}

FlowPlacement tile_placement(const std::vector<QSize>& sizes, int width, int gap) {
    FlowPlacement placed;
    if (sizes.empty()) {
        return placed;
    }
    int widest = 0;
    for (const QSize& size : sizes) {
        widest = std::max(widest, size.width());
    }
    const int columns = tile_columns(sizes.size(), widest, width, gap);
    // Rounded down: three columns in 400 with gaps of 10 get 126 each, and 2 pixels stay free at
    // the right.
    const int share = std::max(0, (width - (columns - 1) * gap) / columns);
    int top = 0;
    for (std::size_t first = 0; first < sizes.size(); first += static_cast<std::size_t>(columns)) {
        const std::size_t end = std::min(sizes.size(), first + static_cast<std::size_t>(columns));
        int height = 0;
        for (std::size_t i = first; i < end; ++i) {
            height = std::max(height, sizes[i].height());
        }
        for (std::size_t i = first; i < end; ++i) {
            placed.items.emplace_back(static_cast<int>(i - first) * (share + gap), top, share, height);
        }
        placed.height = top + height;
        top += height + gap;
    }
    return placed;
}

TileGrid::TileGrid(QWidget* parent, int gap) : ItemsLayout(parent, gap) {}

FlowPlacement TileGrid::placement(int width) const {
    return tile_placement(shown_sizes(), width, gap());
}

}  // namespace halvet::kit
