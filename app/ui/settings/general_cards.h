// UI thread only. The General page's cards, each a view of the SettingsView that re-syncs in place when it notifies:
// the Chrome extension card, the pairing card (token, endpoint and MCP command, copied to the clipboard), the
// guided-tour card, the updates panel and the changelog link.
//
//   new PairingCardView(view, group);   // made by kind in standard_custom_cards()
#pragma once

#include "app/core/settings/extension_cards.h"
#include "app/core/settings/settings_view.h"
#include "app/ui/shared/view.h"

#include <map>
#include <string>

class QLabel;

namespace halvet::kit {
class Button;
}

namespace halvet::ui {

class ExtensionInstallCardView : public View {
    Q_OBJECT
public:
    ExtensionInstallCardView(SettingsView& view, QWidget* parent);
    void sync() override;

private:
    QLabel* m_title = nullptr;
    QLabel* m_description = nullptr;
};

class PairingCardView : public View {
    Q_OBJECT
public:
    PairingCardView(SettingsView& view, QWidget* parent);
    void sync() override;

private:
    SettingsView& m_view;
    settings::PairingCard m_card;
    QLabel* m_hint = nullptr;
    QWidget* m_details = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_description = nullptr;
    QLabel* m_token = nullptr;
    kit::Button* m_copy_token = nullptr;
    QLabel* m_endpoint = nullptr;
    QLabel* m_mcp_title = nullptr;
    kit::Button* m_copy_mcp = nullptr;
    QLabel* m_mcp_description = nullptr;
    kit::Button* m_regenerate = nullptr;
};

class ResetTourCardView : public View {
    Q_OBJECT
public:
    ResetTourCardView(SettingsView& view, QWidget* parent);
    void sync() override;

private:
    QLabel* m_description = nullptr;
    kit::Button* m_button = nullptr;
};

class UpdatePanelView : public View {
    Q_OBJECT
public:
    UpdatePanelView(SettingsView& view, QWidget* parent);
    void sync() override;

private:
    SettingsView& m_view;
    std::optional<settings::UpdateButton> m_shown_button;
    QLabel* m_version = nullptr;
    QLabel* m_status = nullptr;
    kit::Button* m_button = nullptr;
};

class ChangelogLinkCardView : public View {
    Q_OBJECT
public:
    ChangelogLinkCardView(SettingsView& view, QWidget* parent);
    void sync() override;

private:
    QLabel* m_description = nullptr;
    kit::Button* m_button = nullptr;
};

}  // namespace halvet::ui
