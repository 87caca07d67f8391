#include "app/ui/kit/dialog_layer.h"

#include "app/ui/kit/dialog.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QLayout>

#include <algorithm>

namespace halvet::kit {

namespace {
// The card keeps this much of the window free around it when the window is narrower than the card.
constexpr int kCardInset = 12;
}  // namespace

QColor overlay_colour() {
    return QColor(0, 0, 0, 115);
}

DialogLayer::DialogLayer(QWidget* parent, int card_width) : QWidget(parent), m_card_width(card_width) {
    setAttribute(Qt::WA_NoMousePropagation);
    // Hovers over the layer must not reach what lies below it.
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);
    m_dialog = new Dialog(this);
    m_dialog->setWindowFlags(Qt::Widget);
    // The layer blocks what lies under it; a modal child would block the whole application.
    m_dialog->setModal(false);
    m_dialog->setProperty("embedded", true);
    m_dialog->setAttribute(Qt::WA_StyledBackground);
    m_dialog->installEventFilter(this);
    if (parent != nullptr) {
        parent->installEventFilter(this);
    }
    hide();
}

void DialogLayer::open() {
    place();
    show();
    raise();
    m_dialog->show();
    m_dialog->setFocus(Qt::OtherFocusReason);
}

bool DialogLayer::eventFilter(QObject* watched, QEvent* event) {
    const bool resized = event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest;
    if (resized && (watched == parentWidget() || watched == m_dialog)) {
        place();
    }
    return QWidget::eventFilter(watched, event);
}

void DialogLayer::place() {
    if (parentWidget() != nullptr && geometry() != parentWidget()->rect()) {
        setGeometry(parentWidget()->rect());
    }
    const int card_width = std::max(0, std::min(m_card_width, width() - 2 * kCardInset));
    const QLayout* layout = m_dialog->layout();
    const int card_height = layout != nullptr && layout->hasHeightForWidth() ? layout->totalHeightForWidth(card_width)
                                                                             : m_dialog->sizeHint().height();
    const QRect card((width() - card_width) / 2, std::max(0, (height() - card_height) / 2), card_width, card_height);
    if (m_dialog->geometry() != card) {
        m_dialog->setFixedWidth(card_width);
        m_dialog->setGeometry(card);
    }
}

void DialogLayer::paintEvent(QPaintEvent* /*event*/) {
    QPainter(this).fillRect(rect(), overlay_colour());
}

void DialogLayer::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

void DialogLayer::mousePressEvent(QMouseEvent* event) {
    event->accept();
}

void DialogLayer::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
}

void DialogLayer::mouseDoubleClickEvent(QMouseEvent* event) {
    event->accept();
}

void DialogLayer::wheelEvent(QWheelEvent* event) {
    event->accept();
}

void DialogLayer::keyPressEvent(QKeyEvent* event) {
    // The window's plain keys (Delete, the arrows) must not act on what lies under the dialog.
    event->accept();
}

}  // namespace halvet::kit
