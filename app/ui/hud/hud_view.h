// UI thread only. The caption window's content, inside its window's kit::RootView: the translucent rounded root
// "hv-hud-root" that a left press on free space drags (controls keep their presses), the title bar (recording pill,
// title, microphone control unless paused, display menu, width and close), the idle banner, and the captions list
// that follows the newest line unless the user scrolled up, when the "Latest" pill brings it back. Every caption is
// redrawn from the window's snapshot after each notification of the window; an empty root while nothing records.
//
//   auto* root = new kit::RootView(window);
//   root->set_content(new HudView(hud_peers(main_window), root));
#pragma once

#include "app/core/windows/hud/hud_snapshot.h"
#include "app/core/windows/main_window_fwd.h"
#include "app/ui/main/window_peers.h"
#include "app/ui/shared/view.h"

#include <cstddef>
#include <vector>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace halvet::kit {
class Button;
class IconButton;
class Popover;
}  // namespace halvet::kit

namespace halvet::ui {

class CaptionLineWidget;
class JumpPill;
class RecordingStatusPill;
class RecordMuteControl;

struct HudPeers {
    entity::Entity& window;  // its notifications; it owns the rest
    entity::Entity& frames;  // the fast ticks the speaking bars follow
    windows::hud::HudController& hud;
    windows::main::ToolbarController& toolbar;  // the recording pill and the microphone control
    SpeakerRosterController& roster;            // the names' hover
    const LiveSessionController& live;          // the accent
};

class HudView : public View {
    Q_OBJECT
public:
    HudView(const HudPeers& peers, QWidget* parent);

    void sync() override;
    void animate() override;
    // Whether the list keeps the newest line in view.
    bool following() const { return m_following; }
    // Opens the display menu under its button.
    void open_display_menu();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void build_title_bar(QVBoxLayout* column);
    void build_captions(QVBoxLayout* column);
    void sync_title_bar(const windows::hud::HudData& frame);
    void sync_captions(const windows::hud::HudData& frame);
    void follow_again();
    void place_jump_pill();

    WindowPeers<HudPeers> m_peers;
    QWidget* m_body = nullptr;
    QWidget* m_mic = nullptr;
    RecordingStatusPill* m_status_pill = nullptr;
    RecordMuteControl* m_mute = nullptr;
    QLabel* m_title = nullptr;
    QString m_title_text;
    kit::IconButton* m_display = nullptr;
    kit::IconButton* m_width = nullptr;
    QWidget* m_width_tip = nullptr;
    kit::IconButton* m_close = nullptr;
    QWidget* m_idle_row = nullptr;
    QLabel* m_idle_text = nullptr;
    kit::Button* m_keep = nullptr;
    QWidget* m_captions_area = nullptr;
    QScrollArea* m_captions_bar = nullptr;
    QWidget* m_captions = nullptr;
    QVBoxLayout* m_lines_layout = nullptr;
    std::vector<CaptionLineWidget*> m_lines;
    QLabel* m_empty = nullptr;
    JumpPill* m_jump = nullptr;
    kit::Popover* m_menu = nullptr;
    bool m_following = true;
    float m_font_scale = 1.0f;
};

}  // namespace halvet::ui
