#include "app/ui/kit/popover.h"

#include "app/ui/kit/placement.h"
#include "app/ui/shared/element_id.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QVBoxLayout>

namespace halvet::kit {

Popover::Popover(std::string_view catcher_id, QWidget* window) : QWidget(window) {
    ui::set_element_id(*this, catcher_id);
    setAccessibleName(tr("Close popover"));
    setFocusPolicy(Qt::NoFocus);
    m_panel = new QFrame(this);
    m_panel->setProperty("kit", "popover");
    m_panel->setFocusPolicy(Qt::StrongFocus);
    m_panel->setAccessibleName(tr("Popover"));
    auto* layout = new QVBoxLayout(m_panel);
    layout->setContentsMargins(6, 6, 6, 6);
    hide();
    window->installEventFilter(this);
    m_panel->installEventFilter(this);
}

void Popover::set_content(QWidget* content) {
    auto* layout = m_panel->layout();
    while (auto* item = layout->takeAt(0)) {
        if (item->widget() != nullptr) {
            item->widget()->deleteLater();
        }
        delete item;
    }
    layout->addWidget(content);
    // New content may be larger: placed again, it stays inside the window. Added to a shown panel it would show only
    // on the next event loop turn, too late to count in the placement.
    if (isVisible()) {
        if (!content->testAttribute(Qt::WA_WState_ExplicitShowHide)) {
            content->show();
        }
        place();
    }
}

void Popover::open(QWidget& anchor) {
    // One popover at a time in a window: the others close and tell their owners, as an outside click would.
    for (Popover* other : window()->findChildren<Popover*>()) {
        if (other != this && other->is_open()) {
            other->close_popover();
        }
    }
    m_anchor = &anchor;
    m_return_focus = QApplication::focusWidget();
    place();
    show();
    raise();
    // The first control of the panel takes the keys, so Escape and Tab work at once.
    QWidget* first = m_panel->nextInFocusChain();
    if (first != nullptr && m_panel->isAncestorOf(first) && first->focusPolicy() != Qt::NoFocus) {
        first->setFocus(Qt::PopupFocusReason);
    } else {
        m_panel->setFocus(Qt::PopupFocusReason);
    }
}

void Popover::close_popover() {
    if (!isVisible()) {
        return;
    }
    hide();
    if (!m_return_focus.isNull()) {
        m_return_focus->setFocus(Qt::PopupFocusReason);
    }
    emit closed();
}

void Popover::place() {
    QWidget* window = parentWidget();
    setGeometry(window->rect());
    m_panel->adjustSize();
    const QRect anchor = m_anchor.isNull() ? QRect(window->rect().center(), QSize(1, 1))
                                           : QRect(m_anchor->mapTo(window, QPoint(0, 0)), m_anchor->size());
    m_panel->setGeometry(place_near(anchor, m_panel->sizeHint().expandedTo(m_panel->minimumSizeHint()), rect(), 4));
}

void Popover::mousePressEvent(QMouseEvent* event) {
    // Only presses outside the panel reach the layer itself; they end here.
    event->accept();
    close_popover();
}

void Popover::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        close_popover();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool Popover::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible()) {
        place();
    }
    // Content that changes while shown (rows added or dropped) asks for a new layout: the panel takes its new size.
    if (watched == m_panel && event->type() == QEvent::LayoutRequest && isVisible() && !m_placing) {
        m_placing = true;
        place();
        m_placing = false;
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace halvet::kit
