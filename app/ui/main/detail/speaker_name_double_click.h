// UI thread only. Watches one speaker name of a transcript row: a left press with a click count of two or more opens
// the speaker's rename field on that row. Single clicks and other buttons pass through.
//
//   new SpeakerNameDoubleClick(*label, edits, {.key = "B", .seq = turn.seq, .inline_row = true});
#pragma once

#include "app/ui/main/detail/transcript_peers.h"

#include <QtCore/QObject>

#include <cstdint>
#include <string>

class QWidget;

namespace halvet::ui {

struct SpeakerNameTarget {
    std::string key;
    std::uint32_t seq = 0;
    bool inline_row = true;  // the row shows the field in place of the name
};

class SpeakerNameDoubleClick : public QObject {
public:
    // Owned by `name`.
    SpeakerNameDoubleClick(QWidget& name, const SpeakerEditPeers& edits, SpeakerNameTarget target);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    WindowPeers<SpeakerEditPeers> m_edits;
    SpeakerNameTarget m_target;
};

}  // namespace halvet::ui
