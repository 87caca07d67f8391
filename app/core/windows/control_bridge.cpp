#include "app/core/windows/control_bridge.h"

#include "app/core/support/logging.h"
#include "app/core/windows/main_window.h"

namespace halvet {

SessionMode WindowControlHost::default_session_mode() const {
    const auto& prefs = m_window.services().prefs;
    return prefs ? prefs->prefs().default_session_mode : SessionMode::Translate;
}

bool WindowControlHost::start_listening() {
    log::warn("control", "start a live meeting: live session control is not available in this build");
    return false;
}

void WindowControlHost::reopen_session(const std::string& id) {
    log::warn("control", "resume meeting {}: live session control is not available in this build", id);
}

void WindowControlHost::notify_observers() {
    m_window.notify();
}

void dispatch_control(ui::Weak<MainWindow> target, ControlCommand command) {
    MainWindow* window = target.upgrade();
    dispatch_control(window != nullptr ? &window->control() : nullptr, std::move(command));
}

ui::Subscription follow_control_preferences(PreferencesStore& store, QObject* context,
                                            std::shared_ptr<control_server::SharedAccess> access) {
    return ui::subscribe(&store, context, [&store, access = std::move(access)](const PreferencesEvent&) {
        const AppPreferences& prefs = store.prefs();
        access->set({prefs.extension_control_enabled, prefs.extension_control_token});
    });
}

}  // namespace halvet
