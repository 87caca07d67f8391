/*
 * Reduces each key press it sees to a small KeyPress value and lets a handler decide whether the
 * key was used. eventFilter works out whether the user is typing, key_press translates the Qt
 * event, and the handler's answer becomes the filter's own, so true stops the event.
 */
#include "app/ui/main/actions/window_key_filter.h"

#include <QtGui/QKeyEvent>
#include <QtWidgets/QAbstractSpinBox>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QTextEdit>

#include <utility>

namespace halvet::ui {

using windows::main::KeyPress;
using windows::main::WindowKey;

WindowKeyFilter::WindowKeyFilter(QObject* parent, Handler handler) : QObject(parent), m_handler(std::move(handler)) {}

bool WindowKeyFilter::is_text_input(const QObject* object) {
    // QApplication::focusWidget() is null while no widget of the application has the focus.
    if (object == nullptr) {
        return false;
    }
    // A combo box that only offers a list takes no typed text, so its keys stay plain keys.
    if (const auto* combo = qobject_cast<const QComboBox*>(object)) {
        return combo->isEditable();
    }
    // QPlainTextEdit does not derive from QTextEdit, so each needs its own test.
    return qobject_cast<const QLineEdit*>(object) != nullptr || qobject_cast<const QTextEdit*>(object) != nullptr ||
           qobject_cast<const QPlainTextEdit*>(object) != nullptr ||
           qobject_cast<const QAbstractSpinBox*>(object) != nullptr;
}

KeyPress WindowKeyFilter::key_press(const QKeyEvent& event, bool text_field_focused) {
    WindowKey key = WindowKey::Other;
    switch (event.key()) {
        case Qt::Key_Up:
            key = WindowKey::Up;
            break;
        case Qt::Key_Down:
            key = WindowKey::Down;
            break;
        case Qt::Key_Delete:
            key = WindowKey::Delete;
            break;
        case Qt::Key_Backspace:
            key = WindowKey::Backspace;
            break;
        default:
            break;
    }
    // The mask drops the other flags: Shift+Up counts as modified, while Up with just the keypad
    // flag does not.
    const Qt::KeyboardModifiers held =
        event.modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    return {.key = key,
            .modifiers = held != Qt::NoModifier,
            .auto_repeat = event.isAutoRepeat(),
            .text_field_focused = text_field_focused};
}

bool WindowKeyFilter::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) {
        return false;
    }
    // A key a text field ignored travels up to its parents: the focus decides, not only the receiver.
    const bool typing = is_text_input(watched) || is_text_input(QApplication::focusWidget());
    return m_handler(key_press(*static_cast<QKeyEvent*>(event), typing));
}

}  // namespace halvet::ui
