/*
 * Holds the meeting list as two vectors, `rows` and `records`, that are changed together or apart
 * depending on the call. Saving and putting back pass both to the listed helpers, while a live
 * meeting touches only its row, and each removal leaves the other vector alone. Selecting reads
 * the meeting from the store, not from `records`.
 */
#include "app/core/testing/plain_window_sessions.h"

#include "app/core/store/sessions.h"
#include "app/core/support/logging.h"
#include "app/core/windows/main/list/meeting_row.h"

#include <algorithm>
#include <unordered_set>

namespace halvet {

void PlainWindowSessions::put_live_meeting(const ListedSession& meeting) {
    listed::put_live_row(rows, list::live_meeting_row_now(meeting));
}

void PlainWindowSessions::put_saved(const PersistedSession& record) {
    listed::put_saved(records, rows, record, list::meeting_row_now);
}

void PlainWindowSessions::put_back(PersistedSession record) {
    listed::put_back(records, rows, std::move(record), list::meeting_row_now);
}

void PlainWindowSessions::dedup_sessions() {
    std::unordered_set<std::string> seen;
    // Insertion fails for an id already seen, so the first row of each id stays: 7, 3, 7 becomes
    // 7, 3.
    std::erase_if(rows, [&](const SessionListItem& row) { return !seen.insert(row.id).second; });
}

void PlainWindowSessions::remove_row(const std::string& id) {
    std::erase_if(rows, [&](const SessionListItem& row) { return row.id == id; });
}

void PlainWindowSessions::remove_record(const std::string& id) {
    std::erase_if(records, [&](const PersistedSession& record) { return record.id == id; });
}

void PlainWindowSessions::set_speaker_count(const std::string& id, std::uint32_t count) {
    listed::edit<SessionListItem>(rows, id, [count](SessionListItem& row) { row.speaker_count = count; });
    listed::edit<PersistedSession>(records, id, [count](PersistedSession& record) { record.speaker_count = count; });
}

void PlainWindowSessions::show_latest_saved() {
    if (rows.empty()) {
        selected_id.reset();
        viewed = Session{};
        return;
    }
    select_row(rows.front().id);
}

void PlainWindowSessions::select_row(const std::string& id) {
    // Set before the load, so the id stays selected even when the load fails.
    selected_id = id;
    auto record = db::load_session(id);
    if (!record) {
        log::warn("live", "load session {}: {}", id, record.error());
        return;
    }
    // A load can succeed without finding a record; the viewed meeting then stays as it was, with
    // no warning.
    if (*record) {
        viewed = std::move(**record).into_session();
    }
}

}  // namespace halvet
