/*
 * An event filter on a speaker's name that sends a left double click to the window's rename
 * action, with the key and row fixed when the filter was made.
 */
#include "app/ui/detail/speaker_name_double_click.h"

#include "app/core/corrections/correction_menu.h"
#include "app/core/windows/main_window.h"

#include <QtGui/QMouseEvent>
#include <QtWidgets/QWidget>

namespace halvet::ui {

SpeakerNameDoubleClick::SpeakerNameDoubleClick(QWidget& name, MainWindow& window, SpeakerNameTarget target)
    : QObject(&name), m_window(&window), m_target(std::move(target)) {
    name.installEventFilter(this);
}

// The window pointer is a QPointer and turns null once the window is gone; the event then passes
// through. A handled double click is consumed and does not reach the name widget.
bool SpeakerNameDoubleClick::eventFilter(QObject*, QEvent* event) {
    // Qt reports the second press of a double click as its own event.
    if (event->type() != QEvent::MouseButtonDblClick || !m_window) {
        return false;
    }
    if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton) {
        return false;
    }
    m_window->correction_actions().rename_from_row(m_target.key, m_target.seq, m_target.inline_row);
    return true;
}

}  // namespace halvet::ui
