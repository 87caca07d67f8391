// UI thread only. A horizontal row of widgets that wraps onto further lines when the width runs out, as chips and
// tags need.
//
//   auto* row = new kit::FlowLayout(parent, /*gap=*/8);
//   row->addWidget(chip);
#pragma once

#include "app/ui/kit/items_layout.h"

#include <QtCore/QRect>
#include <QtCore/QSize>

#include <vector>

namespace halvet::kit {

// Items in order, left to right; an item that would cross `width` starts a new line (a line always takes at least
// one item, so an item wider than the row keeps its own line, cut to the row's width). Each line is as tall as its
// tallest item.
FlowPlacement flow_placement(const std::vector<QSize>& sizes, int width, int gap);

class FlowLayout : public ItemsLayout {
public:
    explicit FlowLayout(QWidget* parent, int gap);

    QSize minimumSize() const override;

private:
    FlowPlacement placement(int width) const override;
};

}  // namespace halvet::kit
