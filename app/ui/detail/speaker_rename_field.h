// UI thread only. The inline speaker rename field: a single-line input bound to the main window's pending rename.
// Typing updates the pending text; Enter, with or without Ctrl, submits; Escape and losing the focus cancel. The
// corrections' "focus" and "select all" requests reach the newest field.
//
//   auto* field = new SpeakerRenameField(header, window);   // opens with the pending rename's text
//   field->setFixedWidth(width);
#pragma once

#include "app/ui/kit/text_input.h"

#include <QtCore/QPointer>

namespace halvet {
class MainWindow;
}

namespace halvet::ui {

class SpeakerRenameField : public kit::TextInput {
    Q_OBJECT
public:
    SpeakerRenameField(QWidget* parent, MainWindow& window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<MainWindow> m_window;
    bool m_done = false;  // submitted or cancelled: the field is about to go
};

}  // namespace halvet::ui
