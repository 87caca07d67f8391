// Opening the one settings window from the main window: the window GlobalServices holds is raised; when the user has
// closed it (the handle is null), a new one is built as at start-up and its handle replaces the old one. A page
// request reaches the window's view through its `SettingsPageRequest`.
//
//   windows::main::open_settings(host);          // the rail's settings button, the OpenSettings action
//   windows::main::open_settings_at(host, 2);    // the Model page
//   entity::observe(settings_page_request(*window), view, [view] { view->show_page(...); });   // the settings view
//
// Thread rule: UI thread only; reads and replaces GlobalServices (required).
#pragma once

#include "app/core/entity/entity.h"
#include "app/core/shell/global_services.h"

#include <cstdint>

namespace halvet::windows::main {

// The settings window's platform side.
class SettingsWindows {
public:
    virtual ~SettingsWindows() = default;
    // Brings the window to the front, makes it the active window and activates the application.
    virtual void raise(QObject& window) = 0;
    // A new settings window as start-up builds it (hidden), deleted when it is closed; none when it cannot be built.
    virtual QObject* create(const GlobalServices& services) = 0;
};

// The page a settings window is asked to show: the view follows it after each notification.
class SettingsPageRequest : public entity::Entity {
    Q_OBJECT
public:
    using Entity::Entity;

    std::uint8_t initial_page = 0;
    std::uint64_t generation = 0;  // each request counts, also one for the page already shown
};

// The request of `window`, made as its child on first use.
SettingsPageRequest& settings_page_request(QObject& window);

// Raises the settings window, or builds a new one when there is none any more.
void open_settings(SettingsWindows& windows);
// open_settings, then asks the window for `page`.
void open_settings_at(SettingsWindows& windows, std::uint8_t page);

}  // namespace halvet::windows::main
