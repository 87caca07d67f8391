/*
 * Looks up and edits the test's records and rows by meeting id, and queues writes on the shared
 * session writer. Each write method notes the meeting id at once on the calling thread and leaves
 * the write itself to the writer. A test can therefore check the call lists straight away, but
 * must drain the meeting's writes before checking what they stored.
 */
#include "app/core/testing/fake_summary_window.h"

#include "app/core/i18n/i18n.h"
#include "app/core/store/session_writes.h"
#include "app/core/windows/main/list/meeting_row.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>

namespace halvet::testing {

// Points into `records`, so adding or removing records can leave the result dangling; null when no
// id matches.
const PersistedSession* FakeSummaryWindow::loaded_record(std::string_view session_id) {
    auto found = std::ranges::find(records, session_id, &PersistedSession::id);
    return found == records.end() ? nullptr : &*found;
}

void FakeSummaryWindow::replace_loaded_record(const PersistedSession& record) {
    update_record(record.id, [&record](PersistedSession& listed) { listed = record; });
    // The row is rebuilt from the record, so its labels follow the current UI language.
    listed::edit<SessionListItem>(rows, record.id, [&record](SessionListItem& row) {
        row = list::meeting_row(record, i18n::current_locale_code());
    });
}

void FakeSummaryWindow::set_row_title(std::string_view session_id, const std::string& title) {
    listed::edit<SessionListItem>(rows, session_id, [&title](SessionListItem& row) { row.title = title; });
}

void FakeSummaryWindow::write_then_sync_search_text(const std::string& session_id,
                                                    std::move_only_function<void()> write) {
    synced_writes.push_back(session_id);
    (void)db::session_writes().submit(session_id, [write = std::move(write)]() mutable {
        write();
        return true;
    });
}

void FakeSummaryWindow::ordered_write(const std::string& session_id, std::move_only_function<void()> write) {
    ordered_writes.push_back(session_id);
    (void)db::session_writes().submit(session_id, [write = std::move(write)]() mutable {
        write();
        return true;
    });
}

void FakeSummaryWindow::sync_audio_dir_if_idle(std::string_view session_id, std::string_view title,
                                               std::string_view date) {
    audio_syncs.emplace_back(session_id, title, date);
    // Calling an empty std::function would throw, so without a hook the sync is only recorded.
    if (on_audio_sync) {
        on_audio_sync(session_id, title, date);
    }
}

void FakeSummaryWindow::adopt_tags_for_viewed(const std::vector<std::string>& names) {
    adopted_tags.push_back(names);
    for (const std::string& name : names) {
        // With tags [a] and names [b, a, b], the viewed tags become [a, b], while `adopted_tags`
        // keeps all three names.
        if (std::ranges::find(viewed.tags, name) == viewed.tags.end()) {
            viewed.tags.push_back(name);
        }
    }
}

void FakeSummaryWindow::drain_writes(const std::string& session_id) {
    // Shared with the queued job, so the promise still exists if the job runs after the wait below
    // has given up.
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    (void)db::session_writes().submit(session_id, [done] {
        done->set_value();
        return true;
    });
    future.wait_for(std::chrono::seconds(30));
}

}  // namespace halvet::testing
