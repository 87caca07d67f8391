// UI thread only. The full-record view's player bar: back 10 s, play or pause, the mix mode, the elapsed time, the
// waveform that seeks, the total and the speed menu, bound to the window's FullRecordController.
//
//   auto* bar = new PlayerBar(peers, parent);   // follows the window's notifications
//   bar->waveform()->bar_rect(149);                    // where ("hv-fr-bar", 149) is clicked
#pragma once

#include "app/core/windows/main/full_record/player_bar_rules.h"
#include "app/core/windows/main_window_fwd.h"
#include "app/ui/main/window_peers.h"
#include "app/ui/shared/view.h"

#include <QtGui/QColor>
#include <QtWidgets/QWidget>

#include <cstddef>
#include <vector>

class QHBoxLayout;
class QLabel;

namespace halvet::kit {
class Dropdown;
class IconButton;
}  // namespace halvet::kit

namespace halvet::ui {

class CycleButton;

// The 150 bars, painted; a click on a bar's slot seeks to it unless the placeholder runs.
class WaveformView : public QWidget {
    Q_OBJECT
public:
    struct Bar {
        float height = 0.0F;  // share of the full height
        QColor colour;        // with its final alpha
    };

    explicit WaveformView(QWidget* parent);
    void set_bars(std::vector<Bar> bars, bool clickable, float opacity);
    // The slot of ("hv-fr-bar", bar): its share of the width, the full height.
    QRect bar_rect(std::size_t bar) const;
    const std::vector<Bar>& bars() const { return m_bars; }

signals:
    void bar_clicked(int bar);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    std::vector<Bar> m_bars;
    bool m_clickable = false;
    float m_opacity = 1.0F;
};

struct PlayerBarPeers {
    entity::Entity& window;  // its notifications; it owns the rest
    windows::main::FullRecordController& record;
    const PlaybackController& playback;
    const windows::main::TickController& tick;
    const WindowSessions& sessions;  // the viewed meeting's peaks
};

class PlayerBar : public View {
    Q_OBJECT
public:
    PlayerBar(const PlayerBarPeers& peers, QWidget* parent);

    void sync() override;
    WaveformView* waveform() const { return m_waveform; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    WindowPeers<PlayerBarPeers> m_peers;
    QHBoxLayout* m_row = nullptr;
    QHBoxLayout* m_wave_line = nullptr;  // the waveform's own line in a narrow bar
    int m_wave_slot = 0;                 // where the elapsed time, the waveform and the total stand in the row
    kit::IconButton* m_back = nullptr;
    kit::IconButton* m_play = nullptr;
    CycleButton* m_mode = nullptr;
    QLabel* m_elapsed = nullptr;
    WaveformView* m_waveform = nullptr;
    QLabel* m_total = nullptr;
    kit::Dropdown* m_speed = nullptr;
};

}  // namespace halvet::ui
