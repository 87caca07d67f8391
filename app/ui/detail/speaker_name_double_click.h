// UI thread only. Watches one speaker name of a transcript row: a left press with a click count of two or more opens
// the speaker's rename field on that row. Single clicks and other buttons pass through.
//
//   new SpeakerNameDoubleClick(*label, window, {.key = "B", .seq = turn.seq, .inline_row = true});
#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <cstdint>
#include <string>

class QWidget;

namespace halvet {
class MainWindow;
}

namespace halvet::ui {

struct SpeakerNameTarget {
    std::string key;
    std::uint32_t seq = 0;
    bool inline_row = true;  // the row shows the field in place of the name
};

class SpeakerNameDoubleClick : public QObject {
public:
    // Owned by `name`.
    SpeakerNameDoubleClick(QWidget& name, MainWindow& window, SpeakerNameTarget target);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<MainWindow> m_window;
    SpeakerNameTarget m_target;
};

}  // namespace halvet::ui
