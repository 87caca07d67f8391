/*
 * An event filter that turns one fresh press of Delete or Backspace into a call of the given
 * callback, after checking that neither the receiver nor the focused widget takes text.
 */
#include "app/ui/delete_key_filter.h"

#include <QtGui/QKeyEvent>
#include <QtWidgets/QAbstractSpinBox>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QTextEdit>

#include <utility>

namespace halvet::ui {

DeleteKeyFilter::DeleteKeyFilter(QObject* parent, std::function<void()> request_delete)
    : QObject(parent), m_request_delete(std::move(request_delete)) {}

// Null counts as no text input, since QApplication::focusWidget() is null when nothing has the
// focus. Read-only text edits count as inputs, QTextBrowser among them, because it derives from
// QTextEdit.
bool DeleteKeyFilter::is_text_input(const QObject* object) {
    if (object == nullptr) {
        return false;
    }
    if (const auto* combo = qobject_cast<const QComboBox*>(object)) {
        return combo->isEditable();
    }
    return qobject_cast<const QLineEdit*>(object) != nullptr || qobject_cast<const QTextEdit*>(object) != nullptr ||
           qobject_cast<const QPlainTextEdit*>(object) != nullptr ||
           qobject_cast<const QAbstractSpinBox*>(object) != nullptr;
}

bool DeleteKeyFilter::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) {
        return false;
    }
    const auto* key = static_cast<QKeyEvent*>(event);
    if ((key->key() != Qt::Key_Delete && key->key() != Qt::Key_Backspace) || key->isAutoRepeat()) {
        return false;
    }
    // A key a text field ignored travels up to its parents: the focus decides, not only the receiver.
    if (is_text_input(watched) || is_text_input(QApplication::focusWidget())) {
        return false;
    }
    // Returning true ends the key's delivery here; the false returns above let it go on to the
    // widget.
    m_request_delete();
    return true;
}

}  // namespace halvet::ui
