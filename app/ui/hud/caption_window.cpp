#include "app/ui/hud/caption_window.h"

#include "app/ui/hud/hud_view.h"
#include "app/ui/kit/root_view.h"
#include "app/ui/shared/window_options.h"

#include <QtGui/QCloseEvent>
#include <QtWidgets/QVBoxLayout>

#include <utility>

namespace halvet::ui {

CaptionWindow::CaptionWindow(const HudPeers& peers, QSize size, std::function<void()> user_closed)
    : QWidget(nullptr), m_user_closed(std::move(user_closed)) {
    // Parentless: a window manager hides a tool child of the main window together with the minimised main window.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_DeleteOnClose);
    // Closing it ends the meeting, never the application, even while the main window is hidden.
    setAttribute(Qt::WA_QuitOnClose, false);
    setWindowTitle("Halvet");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* root = new kit::RootView(this);
    root->setAttribute(Qt::WA_TranslucentBackground);
    m_view = new HudView(peers, root);
    root->set_content(m_view);
    layout->addWidget(root);
    open_window(*this, WindowOptions{.bounds = QRect(QPoint(80, 80), size),
                                     .resizable = false,
                                     .minimizable = false,
                                     .focus = false,
                                     .show = false,
                                     .element_id = "hv-hud-window"});
    // The title hints open_window asks for would bring a frame back.
    setWindowFlags((windowFlags() & ~(Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                                      Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)) |
                   Qt::FramelessWindowHint);
}

void CaptionWindow::show_without_focus(const std::optional<QPoint>& origin) {
    if (origin) {
        move(*origin);
    }
    m_placed = true;
    show();
    raise();
}

void CaptionWindow::set_frame(const QRect& frame) {
    setFixedSize(frame.size());
    move(frame.topLeft());
}

void CaptionWindow::remove() {
    m_user_closed = nullptr;
    hide();
    deleteLater();
}

void CaptionWindow::closeEvent(QCloseEvent* event) {
    if (auto closed = std::exchange(m_user_closed, nullptr)) {
        closed();
    }
    event->accept();
}

}  // namespace halvet::ui
