#include "app/core/windows/control_bridge.h"

#include "app/core/live/live_session_controller.h"
#include "app/core/services/control_commands.h"
#include "app/core/shell/global_services.h"
#include "app/core/shell/preferences.h"
#include "app/core/store/audio_dirs.h"
#include "app/core/store/sessions.h"
#include "app/core/summaries/summary_controller.h"
#include "app/core/support/logging.h"
#include "app/core/windows/main/list/session_list_controller.h"
#include "app/core/windows/main_window.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace halvet {
namespace {

const PersistedSession* held_record(MainWindow& window, std::string_view id) {
    const auto& records = window.list().state().stored_sessions;
    auto found = std::ranges::find(records, id, &PersistedSession::id);
    return found == records.end() ? nullptr : &*found;
}

// The stored row whose id is exactly `id`. A row's id is its canonical decimal text; the store would also read "042"
// or "+42" as row 42 (and echo the id as asked), which is not the same meeting id.
std::optional<PersistedSession> stored_record(std::string_view id) {
    if (!db::owning_sid(id)) {
        return std::nullopt;
    }
    auto record = db::load_session(id);
    if (!record) {
        log::warn("control", "load session {}: {}", id, record.error());
        return std::nullopt;
    }
    if (!*record) {
        return std::nullopt;
    }
    return std::move(**record);
}

}  // namespace

SessionMode WindowControlHost::default_session_mode() const {
    const auto& prefs = m_window.services().prefs;
    return prefs ? prefs->prefs().default_session_mode : SessionMode::Translate;
}

bool WindowControlHost::listening() const {
    return m_window.live().state().listening;
}

bool WindowControlHost::paused() const {
    return m_window.live().state().paused;
}

std::optional<ControlLiveMeeting> WindowControlHost::live_meeting() const {
    const auto& session = m_window.live().state().live_session;
    if (!session) {
        return std::nullopt;
    }
    return ControlLiveMeeting{.id = session->id, .title = session->title};
}

SessionMode WindowControlHost::current_mode() const {
    return m_window.live().config().mode;
}

void WindowControlHost::set_current_mode(SessionMode mode) {
    m_window.live().config_owner().set_mode(mode);
}

// The live session reads the mark when its start or resume sends the usage event; one that is refused before that
// must not leave it for the next manual meeting.
bool WindowControlHost::start_listening() {
    m_window.live().state().started_from_extension = m_window.control().next_start_from_extension();
    const bool started = m_window.start_listening();
    m_window.live().state().started_from_extension = false;
    return started;
}

void WindowControlHost::end_and_save_session() {
    m_window.live().end_and_save_session();
}

bool WindowControlHost::holds_stored_session(std::string_view id) const {
    // An empty meeting being deleted is as good as gone.
    if (m_window.live().state().discarding.contains(std::string(id))) {
        return false;
    }
    return held_record(m_window, id) != nullptr || stored_record(id).has_value();
}

void WindowControlHost::reopen_session(const std::string& id) {
    // The resume works on the window's records: a meeting only in the store joins them at its place, newest first.
    if (held_record(m_window, id) == nullptr) {
        auto record = stored_record(id);
        if (!record) {
            return;
        }
        m_window.list().adopt_stored_record(std::move(*record));
    }
    m_window.live().state().started_from_extension = m_window.control().next_start_from_extension();
    m_window.live().reopen_session(id);
    m_window.live().state().started_from_extension = false;
}

void WindowControlHost::set_record_mic_muted(bool muted) {
    m_window.live().set_record_mic_muted(muted);
}

void WindowControlHost::apply_external_title(const std::string& title) {
    m_window.summary().apply_external_title(title);
}

void WindowControlHost::buffer_speaker_hints(std::vector<HintEvent> events) {
    m_window.live().buffer_speaker_hints(events);
}

void WindowControlHost::notify_observers() {
    m_window.notify();
}

void dispatch_control(entity::Weak<MainWindow> target, ControlCommand command) {
    MainWindow* window = target.upgrade();
    dispatch_control(window != nullptr ? &window->control() : nullptr, std::move(command));
}

entity::Subscription follow_control_preferences(PreferencesStore& store, QObject* context,
                                                std::shared_ptr<control_server::SharedAccess> access) {
    return entity::subscribe(&store, context, [&store, access = std::move(access)](const PreferencesEvent&) {
        const AppPreferences& prefs = store.prefs();
        access->set({prefs.extension_control_enabled, prefs.extension_control_token});
    });
}

}  // namespace halvet
