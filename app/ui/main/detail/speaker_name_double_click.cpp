/*
 * Turns a left double click on a name widget into a rename request for its speaker and row, by
 * filtering the widget's events before it handles them.
 */
#include "app/ui/main/detail/speaker_name_double_click.h"

#include "app/core/corrections/correction_menu.h"

#include <QtGui/QMouseEvent>
#include <QtWidgets/QWidget>

namespace halvet::ui {

SpeakerNameDoubleClick::SpeakerNameDoubleClick(QWidget& name, const SpeakerEditPeers& edits, SpeakerNameTarget target)
    : QObject(&name), m_edits(edits), m_target(std::move(target)) {
    name.installEventFilter(this);
}

bool SpeakerNameDoubleClick::eventFilter(QObject*, QEvent* event) {
    // Qt reports the second press of a double click as its own event.
    const SpeakerEditPeers* peers = m_edits.get();
    if (event->type() != QEvent::MouseButtonDblClick || peers == nullptr) {
        return false;
    }
    // The type check above makes this cast valid.
    if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton) {
        return false;
    }
    peers->actions.rename_from_row(m_target.key, m_target.seq, m_target.inline_row);
    // Consumes the event, so the name's own double-click handling does not run.
    return true;
}

}  // namespace halvet::ui
