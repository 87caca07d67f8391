// UI thread only. The inline speaker rename field: a single-line input bound to the main window's pending rename.
// Typing updates the pending text; Enter, with or without Ctrl, submits; Escape and losing the focus cancel. The
// corrections' "focus" and "select all" requests reach the newest field. The field is at least as wide as its place
// asks and grows with what is typed, so the whole text stays in view.
//
//   auto* field = new SpeakerRenameField(header, edits);   // opens with the pending rename's text
//   field->set_frame(width, 18, accent);
#pragma once

#include "app/ui/kit/text_input.h"
#include "app/ui/main/detail/transcript_peers.h"

#include <QtGui/QColor>

namespace halvet::ui {

class SpeakerRenameField : public kit::TextInput {
    Q_OBJECT
public:
    SpeakerRenameField(QWidget* parent, const SpeakerEditPeers& edits);
    // Its least width and its height in px, and the colour of its border.
    void set_frame(int min_width, int height, const QColor& border);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fit();

    WindowPeers<SpeakerEditPeers> m_edits;
    int m_min_width = 0;
    bool m_done = false;  // submitted or cancelled: the field is about to go
};

}  // namespace halvet::ui
