/*
 * Answers control commands from the main window's parts, which it reaches through a bundle of
 * references, and keeps no meeting data of its own. Queries read the live session or the
 * preferences at the moment of the call; commands go on to the live session, the window's start
 * function, the summary controller or the window entity. A meeting asked for by id is sought first
 * in the window's records, then in the store. A separate subscription keeps the control server's
 * access in step with the preferences.
 */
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

#include <algorithm>
#include <optional>
#include <utility>

namespace halvet {
namespace {

// The stored row whose id is exactly `id`. A row's id is its canonical decimal text; the store would also read "042"
// or "+42" as row 42 (and echo the id as asked), which is not the same meeting id.
std::optional<PersistedSession> stored_record(std::string_view id) {
    // Runs before the load because load_session echoes the id as asked: an id such as "042" has to
    // stop here or it would come back looking like a meeting of its own.
    if (!db::owning_sid(id)) {
        return std::nullopt;
    }
    auto record = db::load_session(id);
    // The outer result says whether the read worked, the inner optional whether a row was found. A
    // failed read is logged and then looks like an absent meeting to callers.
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
    const auto& prefs = m_peers.services.prefs;
    return prefs ? prefs->prefs().default_session_mode : SessionMode::Translate;
}

bool WindowControlHost::listening() const {
    // `live` refers to its owner's pointer, filled after this host is built, so it is followed on
    // each call and must be set before the first command.
    return m_peers.live->state().listening;
}

bool WindowControlHost::paused() const {
    return m_peers.live->state().paused;
}

std::optional<ControlLiveMeeting> WindowControlHost::live_meeting() const {
    const auto& session = m_peers.live->state().live_session;
    if (!session) {
        return std::nullopt;
    }
    return ControlLiveMeeting{.id = session->id, .title = session->title};
}

SessionMode WindowControlHost::current_mode() const {
    return m_peers.live->config().mode;
}

void WindowControlHost::set_current_mode(SessionMode mode) {
    m_peers.live->config_owner().set_mode(mode);
}

StartSource WindowControlHost::start_source() const {
    return m_peers.control->next_start_from_extension() ? StartSource::Extension : StartSource::Manual;
}

bool WindowControlHost::start_listening() {
    return m_peers.start_listening(start_source());
}

void WindowControlHost::end_and_save_session() {
    m_peers.live->end_and_save_session();
}

bool WindowControlHost::holds_stored_session(std::string_view id) const {
    // An empty meeting being deleted is as good as gone.
    if (m_peers.live->state().discarding.contains(std::string(id))) {
        // Checked before both lookups, since the list or the store may still hold the row while it
        // is being discarded.
        return false;
    }
    return m_peers.list.find_record(id) != nullptr || stored_record(id).has_value();
}

void WindowControlHost::reopen_session(const std::string& id) {
    // The resume works on the window's records: a meeting only in the store joins them at its place, newest first.
    if (m_peers.list.find_record(id) == nullptr) {
        auto record = stored_record(id);
        if (!record) {
            // Neither the window nor the store has the meeting: nothing is resumed, and the caller
            // gets no result to tell it so.
            return;
        }
        m_peers.list.adopt_stored_record(std::move(*record));
    }
    m_peers.live->reopen_session(id, start_source());
}

void WindowControlHost::set_record_mic_muted(bool muted) {
    m_peers.live->set_record_mic_muted(muted);
}

void WindowControlHost::apply_external_title(const std::string& title) {
    m_peers.summary->apply_external_title(title);
}

void WindowControlHost::buffer_speaker_hints(std::vector<HintEvent> events) {
    m_peers.live->buffer_speaker_hints(events);
}

void WindowControlHost::notify_observers() {
    m_peers.window.notify();
}

entity::Subscription follow_control_preferences(PreferencesStore& store, QObject* context,
                                                std::shared_ptr<control_server::SharedAccess> access) {
    return entity::subscribe(&store, context, [&store, access = std::move(access)](const PreferencesEvent&) {
        const AppPreferences& prefs = store.prefs();
        // Any preferences event copies both values again, whatever changed, and one call sets the
        // switch and the token together.
        access->set({prefs.extension_control_enabled, prefs.extension_control_token});
    });
}

}  // namespace halvet
