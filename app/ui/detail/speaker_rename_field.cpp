/*
 * Edits a pending rename that is kept in the window's corrections, outside the field, so that a
 * field built again carries on with the same text. An event filter on the inner editor ends the
 * edit once, by submit or cancel; after that, events go straight to the base class.
 */
#include "app/ui/detail/speaker_rename_field.h"

#include "app/core/windows/main_window.h"
#include "app/ui/element_id.h"

#include <QtGui/QFocusEvent>
#include <QtGui/QKeyEvent>

namespace halvet::ui {
namespace {

// The newest field; rows build it again at each redraw.
QPointer<SpeakerRenameField>& current_field() {
    static QPointer<SpeakerRenameField> field;
    return field;
}

}  // namespace

SpeakerRenameField::SpeakerRenameField(QWidget* parent, MainWindow& window)
    : kit::TextInput(Lines::Single, parent), m_window(&window) {
    (void)set_element_id(*this, "hv-speaker-rename");
    SpeakerCorrections& corrections = window.corrections();
    sync({.text = corrections.rename().text, .label = corrections.rename().text});
    // Connected after sync(), so filling in the initial text is not written back as an edit.
    connect(this, &kit::TextInput::edited, this, [this](const QString& text) {
        if (m_window) {
            m_window->corrections().rename().text = text.toStdString();
        }
    });
    editor()->installEventFilter(this);
    current_field() = this;
    corrections.set_rename_field_requests([](RenameFieldRequest request) {
        SpeakerRenameField* field = current_field();
        if (field == nullptr) {
            return;
        }
        if (request == RenameFieldRequest::Focus) {
            field->line()->setFocus(Qt::OtherFocusReason);
        } else {
            field->line()->selectAll();
        }
    });
}

bool SpeakerRenameField::eventFilter(QObject* watched, QEvent* event) {
    if (!m_window || m_done) {
        return kit::TextInput::eventFilter(watched, event);
    }
    SpeakerCorrections& corrections = m_window->corrections();
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // Set before the call: a submit that takes the focus away would otherwise reach the
            // cancel branch below.
            m_done = true;
            corrections.rename().text = text();
            corrections.submit_speaker_rename();
            return true;
        }
        if (key == Qt::Key_Escape) {
            m_done = true;
            corrections.cancel_speaker_rename();
            return true;
        }
    }
    // A field taken down by a redraw loses the focus too: only a visible field's blur is the user's.
    if (event->type() == QEvent::FocusOut && line()->isVisible() &&
        static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason &&
        static_cast<QFocusEvent*>(event)->reason() != Qt::ActiveWindowFocusReason) {
        // Opening a popup, such as a context menu, or switching windows keeps the edit. The blur
        // still goes on to the base class, unlike the handled keys.
        m_done = true;
        corrections.cancel_speaker_rename();
    }
    return kit::TextInput::eventFilter(watched, event);
}

}  // namespace halvet::ui
