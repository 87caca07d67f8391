// The main window's plain keys: each key press that reaches the window, with whether a modifier is held, whether it
// is an automatic repeat and whether a text input has the focus, goes to the window's key rule; a key the rule
// used goes no further. A text input's focus is reported so that Backspace while typing never deletes a meeting.
//
//   auto* filter = new WindowKeyFilter(window, [&](const KeyPress& press) { return actions.press_key(press); });
//   window->installEventFilter(filter);
#pragma once

#include "app/core/windows/main/actions/window_actions.h"

#include <QtCore/QObject>

#include <functional>

class QKeyEvent;

namespace halvet::ui {

class WindowKeyFilter : public QObject {
public:
    using Handler = std::function<bool(const windows::main::KeyPress&)>;

    WindowKeyFilter(QObject* parent, Handler handler);

    bool eventFilter(QObject* watched, QEvent* event) override;

    // Line and text edits, spin boxes and editable combo boxes.
    static bool is_text_input(const QObject* object);
    // The press as the key rule reads it; the keypad flag of the arrow keys is no held modifier.
    static windows::main::KeyPress key_press(const QKeyEvent& event, bool text_field_focused);

private:
    Handler m_handler;
};

}  // namespace halvet::ui
