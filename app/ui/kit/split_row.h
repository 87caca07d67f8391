// UI thread only. A row with a leading group at its left and a trailing group at its right, as a bar of actions has.
// When both do not fit on one line the trailing group drops to the next line, still at the right, and wraps further
// if it must: nothing is squashed below the size it asks for.
//
//   auto* row = new kit::SplitRow(bar, /*gap=*/8);
//   row->addWidget(record);
//   row->split_here();                                 // what follows sits at the right
//   row->addWidget(resume);
//   row->addWidget(ask);
#pragma once

#include "app/ui/kit/flow_layout.h"

#include <QtCore/QSize>

#include <cstddef>
#include <vector>

namespace halvet::kit {

// `lead` from the left and `trail` ending at the right on one line when they fit with `gap` between them, else
// `lead` wrapped from the left and `trail` wrapped below it with each of its lines ending at the right. Items are
// centred in the height of their line.
FlowPlacement split_row_placement(const std::vector<QSize>& lead, const std::vector<QSize>& trail, int width, int gap);

class SplitRow : public ItemsLayout {
public:
    explicit SplitRow(QWidget* parent, int gap);

    // The items added from here on form the trailing group.
    void split_here();

    QSize sizeHint() const override;

private:
    FlowPlacement placement(int width) const override;

    int m_split = -1;
};

}  // namespace halvet::kit
