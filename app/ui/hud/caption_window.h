// UI thread only. The caption window: a parentless, frameless top-level window that stays above others, never takes
// focus and keeps its size, its translucent root a kit::RootView around a HudView. The user's close (window manager,
// keyboard) runs its hook before the window goes; `remove` hides and deletes it without the hook.
//
//   auto* window = new CaptionWindow(peers, QSize(720, 206), [&] { ... });   // hidden; deletes itself on close
//   window->show_without_focus(QPoint(700, 20));
#pragma once

#include <QtCore/QPoint>
#include <QtCore/QSize>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>

namespace halvet::ui {

class HudView;
struct HudPeers;

class CaptionWindow : public QWidget {
    Q_OBJECT
public:
    CaptionWindow(const HudPeers& peers, QSize size, std::function<void()> user_closed);

    // Moves to `origin` when given, then shows above other windows without activation.
    void show_without_focus(const std::optional<QPoint>& origin);
    // Whether it has been placed and shown.
    bool placed() const { return m_placed; }
    void set_frame(const QRect& frame);
    // Hides and deletes the window; the close hook does not run.
    void remove();
    HudView* view() const { return m_view; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    HudView* m_view = nullptr;
    std::function<void()> m_user_closed;
    bool m_placed = false;
};

}  // namespace halvet::ui
