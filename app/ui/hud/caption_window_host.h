// UI thread only. The caption windows of one main window, as its core opens, places, reads and removes them: real
// CaptionWindows on the screens of `Screens`, their ids kept here. Positions are unknown where the window system
// keeps them to itself (Wayland).
//
//   main->caption().set_windows(std::make_shared<CaptionWindowHost>(hud_peers(*main), *main_window, screens));
#pragma once

#include "app/core/windows/hud/caption_windows.h"
#include "app/ui/hud/hud_view.h"
#include "app/ui/main/screens.h"

#include <QtCore/QPointer>

#include <map>

class QWidget;

namespace halvet::ui {

class CaptionWindow;

class CaptionWindowHost final : public windows::hud::CaptionWindows {
public:
    using Id = windows::hud::CaptionWindowId;

    // `peers`: what each caption window's view reaches in the main window.
    CaptionWindowHost(const HudPeers& peers, QWidget& main_window, const Screens& screens);
    ~CaptionWindowHost() override;

    windows::hud::HudScreens screens() const override;
    std::optional<Id> open(double width, double height, std::function<void(Id)> user_closed) override;
    bool exists(Id id) const override;
    void show(Id id, const std::optional<windows::hud::HudPoint>& origin) override;
    std::optional<windows::main::WindowFrame> frame(Id id) const override;
    std::optional<windows::hud::HudPoint> origin(Id id) const override;
    std::optional<windows::hud::HudScreen> screen_of(Id id) const override;
    void set_frame(Id id, const windows::main::WindowFrame& frame) override;
    void remove(Id id) override;

    // The open window of `id`; none once it is gone.
    CaptionWindow* window(Id id) const;

private:
    HudPeers m_peers;
    QPointer<QWidget> m_main_window;
    const Screens& m_screens;
    std::map<Id, QPointer<CaptionWindow>> m_windows;
    Id m_next_id = 1;
};

}  // namespace halvet::ui
