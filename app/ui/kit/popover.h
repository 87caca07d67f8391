// UI thread only. A panel anchored to a widget, above everything in its window. Behind it an invisible layer covers the
// whole window: a click there closes the popover and goes no further, so the widget under the pointer never sees it.
// Escape closes it too; the focus goes back to where it was before the popover opened.
//
//   auto* langs = new kit::Popover("hv-lang-popover-catcher", window);
//   langs->set_content(list);           // the panel takes it
//   langs->open(*lang_chip);            // below the chip, or above it when there is no room below
//   connect(langs, &kit::Popover::closed, ...);
#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QFrame>

#include <string_view>

namespace halvet::kit {

class Popover : public QWidget {
    Q_OBJECT
public:
    // `catcher_id`: the element id of the outside layer (this widget). `window`: the widget it covers.
    Popover(std::string_view catcher_id, QWidget* window);

    void set_content(QWidget* content);
    QFrame* panel() const { return m_panel; }
    void open(QWidget& anchor);
    void close_popover();
    bool is_open() const { return isVisible(); }

signals:
    void closed();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();

    QFrame* m_panel = nullptr;
    bool m_placing = false;  // a placement's own layout request places nothing again
    QPointer<QWidget> m_anchor;
    QPointer<QWidget> m_return_focus;
};

}  // namespace halvet::kit
