#include "app/core/windows/control_bridge.h"

#include "app/core/windows/main_window.h"

namespace halvet {

SessionMode WindowControlHost::default_session_mode() const {
    const auto& prefs = m_window.services().prefs;
    return prefs ? prefs->prefs().default_session_mode : SessionMode::Translate;
}

bool WindowControlHost::listening() const {
    return m_window.live_state().listening;
}

bool WindowControlHost::paused() const {
    return m_window.live_state().paused;
}

std::optional<ControlLiveMeeting> WindowControlHost::live_meeting() const {
    const auto& session = m_window.live_state().live_session;
    if (!session) {
        return std::nullopt;
    }
    return ControlLiveMeeting{.id = session->id, .title = session->title};
}

SessionMode WindowControlHost::current_mode() const {
    return m_window.config().mode;
}

void WindowControlHost::set_current_mode(SessionMode mode) {
    m_window.config().mode = mode;
}

bool WindowControlHost::start_listening() {
    m_window.live_state().started_from_extension = m_window.control().next_start_from_extension();
    return m_window.start_listening();
}

void WindowControlHost::end_and_save_session() {
    m_window.end_and_save_session();
}

void WindowControlHost::reopen_session(const std::string& id) {
    m_window.reopen_session(id);
}

void WindowControlHost::set_record_mic_muted(bool muted) {
    m_window.set_record_mic_muted(muted);
}

void WindowControlHost::apply_external_title(const std::string& title) {
    m_window.apply_external_title(title);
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
