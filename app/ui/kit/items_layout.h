// UI thread only. The item list a hand-written layout keeps: it owns its items and hands them out in order. A layout
// of the kit derives from it and only says where the shown items go for a width (placement()); the height for a
// width and the placing follow from that.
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

class ItemsLayout : public QLayout {
public:
    // `gap`: the room between neighbouring items and between lines.
    ItemsLayout(QWidget* parent, int gap);
    ~ItemsLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;
    // As narrow as the widest item, which the layout then gives a line of its own.
    QSize minimumSize() const override;
    // No preferred width of its own: the height follows whatever width the layout is given (heightForWidth).
    QSize sizeHint() const override;

protected:
    int gap() const { return m_gap; }
    // The items that show, in order.
    std::vector<QLayoutItem*> shown_items() const;
    // What a shown item asks for; a widget that lets its row share out the width still reports its own.
    static QSize wanted_size(const QLayoutItem& item);
    std::vector<QSize> shown_sizes() const;
    // The widest and the tallest shown item's wanted size, within the margins.
    QSize largest_shown() const;
    // Where each shown item goes, in order, in `width` without the margins.
    virtual FlowPlacement placement(int width) const = 0;

private:
    std::vector<QLayoutItem*> m_items;
    int m_gap;
};

}  // namespace halvet::kit
