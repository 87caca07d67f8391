// UI thread only. A horizontal row of widgets that wraps onto further lines when the width runs out, as chips and
// tags need.
//
//   auto* row = new kit::FlowLayout(parent, /*gap=*/8);
//   row->addWidget(chip);
#pragma once

#include <QtCore/QRect>
#include <QtCore/QSize>
#include <QtWidgets/QLayout>

#include <vector>

namespace halvet::kit {

struct FlowPlacement {
    std::vector<QRect> items;  // relative to the row's top-left
    int height = 0;
};

// Items in order, left to right; an item that would cross `width` starts a new line (a line always takes at least
// one item, so an item wider than the row keeps its own line). Each line is as tall as its tallest item.
FlowPlacement flow_placement(const std::vector<QSize>& sizes, int width, int gap);

class FlowLayout : public QLayout {
public:
    explicit FlowLayout(QWidget* parent, int gap);
    ~FlowLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

private:
    std::vector<QSize> visible_sizes() const;

    std::vector<QLayoutItem*> m_items;
    int m_gap;
};

}  // namespace halvet::kit
