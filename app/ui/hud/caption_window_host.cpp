/*
 * Keeps caption windows in a map from id to weak pointer and converts between the core's double
 * geometry and Qt's whole pixels. An id comes from a successful open, which leaves the window
 * hidden until show is called. The calls that take an id go through the same map, and an id
 * without a live window gives an empty result or does nothing. Windows delete themselves when the
 * user closes them, so an entry can turn null without the host being told.
 */
#include "app/ui/hud/caption_window_host.h"

#include "app/ui/hud/caption_window.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QWindow>

#include <cmath>

namespace halvet::ui {
namespace {

windows::main::WindowFrame to_frame(const QRectF& rect) {
    return {.x = rect.x(), .y = rect.y(), .width = rect.width(), .height = rect.height()};
}

std::optional<windows::hud::HudScreen> to_screen(const std::optional<ScreenFrames>& screen) {
    if (!screen) {
        return std::nullopt;
    }
    return windows::hud::HudScreen{.frame = to_frame(screen->frame), .visible = to_frame(screen->visible_frame)};
}

// Wayland does not tell a client where its window stands. The prefix test also matches platform
// names such as "wayland-egl".
bool positions_known() {
    return !QGuiApplication::platformName().startsWith("wayland");
}

}  // namespace

CaptionWindowHost::CaptionWindowHost(const HudPeers& peers, QWidget& main_window, const Screens& screens)
    : m_peers(peers), m_main_window(&main_window), m_screens(screens) {}

// The windows have no parent, so nothing else deletes them with the host. Their remove() drops the
// close hook first, so user_closed does not run during teardown.
CaptionWindowHost::~CaptionWindowHost() {
    for (auto& [id, window] : m_windows) {
        if (window) {
            window->remove();
        }
    }
}

// Null covers both an unknown id and an entry whose window has since been deleted.
CaptionWindow* CaptionWindowHost::window(Id id) const {
    auto it = m_windows.find(id);
    return it != m_windows.end() ? it->second.data() : nullptr;
}

windows::hud::HudScreens CaptionWindowHost::screens() const {
    windows::hud::HudScreens screens;
    for (const ScreenFrames& screen : m_screens.screens()) {
        screens.all.push_back(*to_screen(screen));
    }
    if (m_main_window) {
        screens.main_window = to_screen(m_screens.screen_of(*m_main_window));
    }
    screens.main = to_screen(m_screens.main_screen());
    return screens;
}

std::optional<CaptionWindowHost::Id> CaptionWindowHost::open(double width, double height,
                                                             std::function<void(Id)> user_closed) {
    // Windows the user closed leave null entries behind, swept here. Ids only count up, so an old
    // id never reaches a newer window.
    std::erase_if(m_windows, [](const auto& entry) { return entry.second.isNull(); });
    const Id id = m_next_id++;
    auto* window =
        new CaptionWindow(m_peers, QSize(static_cast<int>(std::lround(width)), static_cast<int>(std::lround(height))),
                          [user_closed = std::move(user_closed), id] { user_closed(id); });
    // The platform window is made now, so a window system that cannot make one fails the open here.
    window->winId();
    // Removing it drops the hook, so the caller learns of the failure from the empty result alone.
    // The id is used up: if 3 fails, the next open gets 4.
    if (window->windowHandle() == nullptr) {
        window->remove();
        return std::nullopt;
    }
    m_windows[id] = window;
    return id;
}

bool CaptionWindowHost::exists(Id id) const {
    return window(id) != nullptr;
}

void CaptionWindowHost::show(Id id, const std::optional<windows::hud::HudPoint>& origin) {
    if (CaptionWindow* caption = window(id)) {
        std::optional<QPoint> point;
        if (origin) {
            point = QPoint(static_cast<int>(std::lround(origin->x)), static_cast<int>(std::lround(origin->y)));
        }
        // Without an origin the window is shown where it already stands.
        caption->show_without_focus(point);
    }
}

std::optional<windows::main::WindowFrame> CaptionWindowHost::frame(Id id) const {
    CaptionWindow* caption = window(id);
    if (caption == nullptr) {
        return std::nullopt;
    }
    return to_frame(QRectF(caption->geometry()));
}

std::optional<windows::hud::HudPoint> CaptionWindowHost::origin(Id id) const {
    CaptionWindow* caption = window(id);
    // Before it is placed it stands where the window system put it, which is no place the user chose.
    if (caption == nullptr || !caption->placed() || !positions_known()) {
        return std::nullopt;
    }
    return windows::hud::HudPoint{static_cast<double>(caption->x()), static_cast<double>(caption->y())};
}

std::optional<windows::hud::HudScreen> CaptionWindowHost::screen_of(Id id) const {
    CaptionWindow* caption = window(id);
    if (caption == nullptr) {
        return std::nullopt;
    }
    return to_screen(m_screens.screen_of(*caption));
}

void CaptionWindowHost::set_frame(Id id, const windows::main::WindowFrame& frame) {
    if (CaptionWindow* caption = window(id)) {
        caption->set_frame(QRectF(frame.x, frame.y, frame.width, frame.height).toRect());
    }
}

// The entry goes at once while the widget waits for deleteLater, so exists(id) is false as soon as
// this returns.
void CaptionWindowHost::remove(Id id) {
    auto it = m_windows.find(id);
    if (it == m_windows.end()) {
        return;
    }
    if (it->second) {
        it->second->remove();
    }
    m_windows.erase(it);
}

}  // namespace halvet::ui
