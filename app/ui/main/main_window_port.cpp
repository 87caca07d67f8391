/*
 * Answers questions about one top-level widget and reports its activation, close and focus events
 * to handlers. Activation, frame and state are read afresh from the QWindow on each call, while
 * commands go through the widget. The signals and the event filter are hooked up once, in the
 * constructor, and look at their handler only when they fire, so a handler may be set or replaced
 * later and an unset one is skipped. The widget is held by a QPointer: once it is destroyed, the
 * queries give neutral values and the window commands do nothing.
 */
#include "app/ui/main/main_window_port.h"

#include "app/ui/menus.h"
#include "app/ui/shared/element_id.h"

#include <QtCore/QEvent>
#include <QtGui/QCloseEvent>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

namespace halvet::ui {

MainWindowPort::MainWindowPort(QWidget& window, const Screens& screens, std::shared_ptr<CoveringWindows> covering)
    : m_window(&window), m_native(window, screens, std::move(covering)) {
    // Every close, the platform's and QWidget::close alike, reaches the widget last: refusing it there refuses both.
    window.installEventFilter(this);
    // These connections are made only here, which is why the QWindow has to exist by now: without
    // it neither activation nor lost focus would be reported.
    if (QWindow* native = handle()) {
        connect(native, &QWindow::activeChanged, this, [this] {
            if (m_activation) {
                m_activation(is_active());
            }
        });
        // The window itself holding the focus means no element does: its key bindings would stop working.
        connect(native, &QWindow::focusObjectChanged, this, [this, native](QObject* focused) {
            // The focus object can also become null because the window was deactivated; the
            // isActive test keeps that from counting as lost focus.
            if ((focused == nullptr || focused == native || focused == m_window) && native->isActive() &&
                m_focus_lost) {
                m_focus_lost();
            }
        });
    }
}

MainWindowPort::~MainWindowPort() = default;

// Null both after the widget is destroyed and before it has a platform window, so callers need
// only one test.
QWindow* MainWindowPort::handle() const {
    return m_window ? m_window->windowHandle() : nullptr;
}

bool MainWindowPort::is_active() const {
    const QWindow* native = handle();
    return native != nullptr && native->isActive();
}

bool MainWindowPort::is_visible() const {
    const QWindow* native = handle();
    return native != nullptr && native->isExposed() && !(native->windowStates() & Qt::WindowMinimized);
}

std::optional<float> MainWindowPort::obscured_ratio() const {
    // m_native keeps a plain reference to the widget, so this test has to come before any use of
    // it. No value means unknown, which differs from a ratio of 0.
    if (handle() == nullptr) {
        return std::nullopt;
    }
    return m_native.obscured_ratio();
}

windows::main::WindowFrame MainWindowPort::frame() const {
    const QWindow* native = handle();
    if (native == nullptr) {
        return {};
    }
    const QRect frame = native->frameGeometry();
    return {.x = static_cast<double>(frame.x()),
            .y = static_cast<double>(frame.y()),
            .width = static_cast<double>(frame.width()),
            .height = static_cast<double>(frame.height())};
}

windows::main::WindowState MainWindowPort::state() const {
    const QWindow* native = handle();
    const Qt::WindowStates states = native != nullptr ? native->windowStates() : Qt::WindowNoState;
    // The flags can be combined, so the order decides: minimized together with maximized gives
    // Minimized, and maximized alone gives Maximized.
    if (states & Qt::WindowMinimized) {
        return windows::main::WindowState::Minimized;
    }
    if (states & Qt::WindowFullScreen) {
        return windows::main::WindowState::FullScreen;
    }
    if (states & Qt::WindowMaximized) {
        return windows::main::WindowState::Maximized;
    }
    return windows::main::WindowState::Normal;
}

void MainWindowPort::minimize() {
    if (m_window) {
        m_window->showMinimized();
    }
}

void MainWindowPort::restore() {
    if (m_window) {
        // showNormal clears the maximized and full-screen states as well as the minimized one.
        m_window->showNormal();
    }
}

void MainWindowPort::raise() {
    if (m_window) {
        // Shown first, since a hidden window can be neither stacked on top nor activated.
        m_window->show();
        m_window->raise();
        m_window->activateWindow();
    }
}

void MainWindowPort::rebuild_menus() {
    if (auto* application = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        menus::rebuild(*application);
        for (QWidget* window : QApplication::topLevelWidgets()) {
            window->update();
        }
    }
}

void MainWindowPort::focus_root() {
    if (!m_window) {
        return;
    }
    if (auto* root = find_element<QWidget>(*m_window, kShellElementId)) {
        root->setFocus(Qt::OtherFocusReason);
    }
}

void MainWindowPort::on_activation_changed(std::function<void(bool)> handler) {
    m_activation = std::move(handler);
}

void MainWindowPort::on_close_requested(std::function<bool()> handler) {
    m_close = std::move(handler);
}

void MainWindowPort::on_focus_lost(std::function<void()> handler) {
    m_focus_lost = std::move(handler);
}

bool MainWindowPort::eventFilter(QObject* watched, QEvent* event) {
    // The handler is tested last, so it is asked only about a close of this window. Returning true
    // keeps the event from the widget, and ignore() tells the sender that the close was refused.
    if (event->type() == QEvent::Close && watched == m_window && m_close && !m_close()) {
        event->ignore();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace halvet::ui
