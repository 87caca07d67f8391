// UI thread only. Tiles that share a row's width equally, as a row of statistics does; when the widest tile no
// longer fits in its share, the row breaks into two lines of half as many columns, then into one column.
//
//   auto* tiles = new kit::TileGrid(stats, /*gap=*/10);
//   for (...) tiles->addWidget(new StatTile(stats, tile));
#pragma once

#include "app/ui/kit/flow_layout.h"

#include <QtCore/QSize>

#include <cstddef>
#include <vector>

namespace halvet::kit {

// The columns `count` tiles take in `width`: all of them, else half of them (rounded up), else one; the first whose
// equal share, `gap` apart, holds the widest tile.
int tile_columns(std::size_t count, int widest, int width, int gap);

// Each tile in its column's share of `width`, as tall as the tallest tile of its line.
FlowPlacement tile_placement(const std::vector<QSize>& sizes, int width, int gap);

class TileGrid : public ItemsLayout {
public:
    explicit TileGrid(QWidget* parent, int gap);

private:
    FlowPlacement placement(int width) const override;
};

}  // namespace halvet::kit
