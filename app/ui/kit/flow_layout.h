// UI thread only. A layout that places its items left to right and wraps to a new line when the next one does not
// fit the width; its height follows the width it is given.
//
//   auto* chips = new kit::FlowLayout(row, /*gap=*/6);
//   chips->addWidget(new kit::Chip(row));
#pragma once

#include <QtWidgets/QLayout>

#include <vector>

namespace halvet::kit {

class FlowLayout : public QLayout {
public:
    FlowLayout(QWidget* parent, int gap);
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
    // Lays the items out in `rect` (or only measures); the height used.
    int arrange(const QRect& rect, bool apply) const;

    std::vector<QLayoutItem*> m_items;
    int m_gap = 0;
};

}  // namespace halvet::kit
