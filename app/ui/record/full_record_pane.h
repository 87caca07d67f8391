// UI thread only. What the centre shows while the full-record view is open: the player bar, the speaker filter bar
// and, for a meeting without turns, "record.empty_transcript".
//
//   fill(*slot, new FullRecordPane(main_window, slot));
#pragma once

#include "app/ui/view.h"

#include <QtCore/QPointer>

class QLabel;

namespace halvet {
class MainWindow;
}

namespace halvet::ui {

class PlayerBar;
class SpeakerFilterBar;

class FullRecordPane : public View {
    Q_OBJECT
public:
    FullRecordPane(MainWindow& window, QWidget* parent);

    void sync() override;
    PlayerBar* player_bar() const { return m_player; }

private:
    QPointer<MainWindow> m_window;
    PlayerBar* m_player = nullptr;
    SpeakerFilterBar* m_filter = nullptr;
    QLabel* m_empty = nullptr;
};

}  // namespace halvet::ui
