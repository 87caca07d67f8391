/*
 * Keeps the window's values up to date and passes requests on to optional hooks. An unset hook is
 * skipped, while the redraw and surface counters advance either way.
 */
#include "app/core/live/window_sessions.h"

#include "app/core/store/audio_dirs.h"
#include "app/core/support/logging.h"

#include <algorithm>

namespace halvet {

void WindowSessions::recording_finished(const std::string& session_id, std::vector<float> peaks) {
    const auto& records = stored_records();
    // A session that is not among the stored records skips only the directory sync; its peaks are
    // still taken over and its decoded audio forgotten.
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
