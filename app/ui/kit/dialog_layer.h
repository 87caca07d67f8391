// UI thread only. A kit dialog drawn inside its window rather than as a window of its own: a layer over the whole
// parent in the overlay colour that takes every click, hover, scroll and plain key, with the dialog's card centred on
// it. Key bindings with modifiers (Quit) still reach the window. Since no second window opens, the window's active
// state is its own: a minimised window stays inactive while its dialog shows.
//
//   auto* layer = new kit::DialogLayer(frame, 380);   // follows the frame's size
//   layer->dialog()->sync({.title = "...", .buttons = {...}});
//   layer->open();                                     // above its siblings, the card takes the focus
//   layer->hide();
#pragma once

#include <QtWidgets/QWidget>

namespace halvet::kit {

class Dialog;

// The dim over a window under its overlays.
QColor overlay_colour();

class DialogLayer : public QWidget {
public:
    DialogLayer(QWidget* parent, int card_width);

    Dialog* dialog() const { return m_dialog; }
    // Shows the layer above its siblings and moves the focus into the card.
    void open();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Covers the parent and centres the card at its height for the card width.
    void place();

    Dialog* m_dialog = nullptr;
    int m_card_width = 0;
};

}  // namespace halvet::kit
