// UI thread only. The main window's `WindowPort` on its QWindow: activation, exposure, frame and state come from the
// QWindow, the obscured share from the X11 stacking order, a close is asked of the handler before the window closes,
// and focus goes to the root element "hv-shell".
//
//   open_window(*window, options);                          // the QWindow exists from here on
//   auto port = std::make_shared<MainWindowPort>(*window, screens, covering_windows_for_platform());
//   new MainWindow(window, {.window = port});
#pragma once

#include "app/core/windows/main/window_port.h"
#include "app/ui/main/screens.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <functional>
#include <memory>

class QWidget;
class QWindow;

namespace halvet::ui {

// The element that holds the main window's key bindings.
inline constexpr std::string_view kShellElementId = "hv-shell";

class MainWindowPort final : public QObject, public windows::main::WindowPort {
public:
    // `window` must already have its platform window (shown, or created after its last flag change). Not a child of
    // it: the `MainWindow` that holds the port goes with the window.
    MainWindowPort(QWidget& window, const Screens& screens, std::shared_ptr<CoveringWindows> covering);
    ~MainWindowPort() override;

    bool is_active() const override;
    bool is_visible() const override;
    std::optional<float> obscured_ratio() const override;
    windows::main::WindowFrame frame() const override;
    windows::main::WindowState state() const override;

    void minimize() override;
    void restore() override;
    void raise() override;
    void focus_root() override;
    void rebuild_menus() override;

    void on_activation_changed(std::function<void(bool)> handler) override;
    void on_close_requested(std::function<bool()> handler) override;
    void on_focus_lost(std::function<void()> handler) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWindow* handle() const;

    QPointer<QWidget> m_window;
    NativeWindow m_native;
    std::function<void(bool)> m_activation;
    std::function<bool()> m_close;
    std::function<void()> m_focus_lost;
};

}  // namespace halvet::ui
