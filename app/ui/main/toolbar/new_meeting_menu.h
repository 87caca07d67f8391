// UI thread only. "hv-new-session" with its tooltip "hv-new-session-tip" and the menu "hv-new-menu" (a header and
// the three mode rows; outside clicks land on "hv-new-menu-catcher"), built the first time it opens. A row starts a
// meeting through the toolbar, which hands it to the recording guards.
//
//   auto* group = new NewMeetingGroup(toolbar, peer_accent, frame, parent);
//   group->sync();   // opens or closes the menu with the toolbar's flag
#pragma once

#include "app/ui/shared/view.h"

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <cstdint>

namespace halvet::windows::main {
class ToolbarController;
}

namespace halvet::kit {
class Button;
class Popover;
}  // namespace halvet::kit

namespace halvet::ui {

class NewMeetingGroup : public QWidget {
    Q_OBJECT
public:
    NewMeetingGroup(windows::main::ToolbarController& toolbar, std::uint32_t peer_accent, QWidget* overlay_parent,
                    QWidget* parent);
    void sync();
    // None before the menu first opened.
    kit::Popover* menu() const { return m_menu; }

private:
    void ensure_menu();
    QWidget* build_menu(std::uint32_t peer_accent);
    // The button and the menu in the current language.
    void label();

    QPointer<windows::main::ToolbarController> m_toolbar;
    QWidget* m_overlay_parent = nullptr;  // an ancestor of the group
    kit::Button* m_button = nullptr;
    kit::Popover* m_menu = nullptr;
    std::uint32_t m_peer_accent = 0;
    LanguageSeen m_language;
};

}  // namespace halvet::ui
