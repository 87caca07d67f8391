// UI thread only. The settings window's content: the 34 px title strip (drag to move, double-click to minimise),
// and the settings element "halvet-settings-{generation}": a 220 px sidebar of the pages and the selected page. The
// frame is built with the window; the pages when it first shows. While shown it re-syncs in place whenever the
// SettingsView notifies, and once more each time it shows again; failed preference saves show as toasts.
//
//   auto* view = new SettingsView(secrets, probe, prefs, services, window);
//   root->set_content(new SettingsWindow(*view, root));
#pragma once

#include "app/core/settings/settings_view.h"
#include "app/ui/shared/view.h"

#include <cstdint>
#include <vector>

class QListWidget;
class QStackedWidget;

namespace halvet::ui {

class SettingsPageView;

inline constexpr int kSettingsStripHeight = 34;
inline constexpr int kSettingsSidebarWidth = 220;

class SettingsWindow : public View {
    Q_OBJECT
public:
    SettingsWindow(SettingsView& view, QWidget* parent);
    void sync() override;

    SettingsView& view() const { return m_view; }
    // The page the element shows.
    SettingsPage current_page() const;
    void select_page(SettingsPage page);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    SettingsView& m_view;
    QWidget* m_element = nullptr;
    QListWidget* m_sidebar = nullptr;
    QStackedWidget* m_stack = nullptr;
    std::vector<SettingsPageView*> m_pages;
    std::uint64_t m_generation = 0;
    bool m_started = false;
};

}  // namespace halvet::ui
