#include "app/core/live/window_sessions.h"

#include "app/core/store/audio_dirs.h"
#include "app/core/store/sessions.h"
#include "app/core/support/logging.h"

#include <algorithm>
#include <unordered_set>

namespace halvet {

void WindowSessions::dedup_sessions() {
    std::unordered_set<std::string> seen;
    std::erase_if(rows, [&](const SessionListItem& row) { return !seen.insert(row.id).second; });
}

void WindowSessions::show_latest_saved() {
    if (rows.empty()) {
        selected_id.reset();
        viewed = Session{};
        return;
    }
    selected_id = rows.front().id;
    auto record = db::load_session(rows.front().id);
    if (!record) {
        log::warn("live", "load session {}: {}", rows.front().id, record.error());
        return;
    }
    if (*record) {
        viewed = std::move(**record).into_session();
    }
}

void WindowSessions::select_row(const std::string& id) {
    selected_id = id;
    auto record = db::load_session(id);
    if (!record) {
        log::warn("live", "load session {}: {}", id, record.error());
        return;
    }
    if (*record) {
        viewed = std::move(**record).into_session();
    }
}

void WindowSessions::recording_finished(const std::string& session_id, std::vector<float> peaks) {
    if (auto record = std::ranges::find(records, session_id, &PersistedSession::id); record != records.end()) {
        db::sync_audio_dir_name(session_id, record->title, record->date);
    }
    viewed_peaks = std::move(peaks);
    forget_decoded_audio(session_id);
}

void WindowSessions::forget_decoded_audio(const std::string& session_id) {
    if (on_forget_audio) {
        on_forget_audio(session_id);
    }
}

void WindowSessions::drop_player() {
    if (on_drop_player) {
        on_drop_player();
    }
}

void WindowSessions::reset_live_display() {
    add_tag_open = false;
    summary_panel_expanded = false;
    summary_fade_in = 1.0f;
}

void WindowSessions::request_redraw() {
    ++redraws;
    if (on_redraw) {
        on_redraw();
    }
}

void WindowSessions::surface_main_window() {
    ++surfaced;
    if (on_surface) {
        on_surface();
    }
}

}  // namespace halvet
