/*
 * Keeps a single settings window by way of the handle in GlobalServices, and passes page requests
 * through a child object of that window.
 */
#include "app/core/windows/main/frame/settings_opener.h"

namespace halvet::windows::main {

SettingsPageRequest& settings_page_request(QObject& window) {
    if (auto* request = window.findChild<SettingsPageRequest*>(QString(), Qt::FindDirectChildrenOnly)) {
        return *request;
    }
    return *new SettingsPageRequest(&window);
}

void open_settings(SettingsWindows& windows) {
    const GlobalServices services = global_services::get().clone();
    if (QObject* window = services.settings_window.data()) {
        windows.raise(*window);
        return;
    }
    QObject* created = windows.create(services);
    if (created == nullptr) {
        return;
    }
    entity::globals::update<GlobalServices>([&](GlobalServices& s) { s.settings_window = created; });
    windows.raise(*created);
}

void open_settings_at(SettingsWindows& windows, std::uint8_t page) {
    open_settings(windows);
    // Read again because open_settings may have just replaced the handle, or left it null when no
    // window could be built.
    QObject* window = global_services::get().settings_window.data();
    if (window == nullptr) {
        return;
    }
    SettingsPageRequest& request = settings_page_request(*window);
    // Page and generation are set before notify, so observers read the new request.
    request.initial_page = page;
    ++request.generation;
    request.notify();
}

}  // namespace halvet::windows::main
