/*
 * Connects the summary controller to the window through two adapters, one for stored and shown
 * meetings and one for the live meeting's title. A meeting's title can sit in the stored record,
 * the list row, the shown session and the live session, and the editing calls here each reach only
 * some of these, so the controller has to combine them. Writes are ordered by meeting id, and a
 * repaint is asked for separately through `notify`.
 */
#include "app/core/store/session_writes.h"
#include "app/core/windows/wiring/window_seams.h"

#include <algorithm>

namespace halvet::windows::wiring {

namespace {

// The summary controller's view of the window: the session list's records, rows and tag library, the meeting
// management's shown meeting, ordered writes and audio folder.
class SummaryWindowSeam final : public halvet::summaries::SummaryWindow {
public:
    explicit SummaryWindowSeam(SummaryPeers peers) : m_peers(peers) {}

    const PersistedSession* loaded_record(std::string_view id) override { return m_peers.list.find_record(id); }
    bool update_record(std::string_view id, const std::function<void(PersistedSession&)>& edit) override {
        return m_peers.list.update_record(id, edit);
    }
    // The record is replaced first, so that `matches_changed` finds the new contents in the list.
    void replace_loaded_record(const PersistedSession& record) override {
        m_peers.list.replace_record(record);
        m_peers.list.matches_changed();
    }
    // Changes the row alone; the stored record needs its own `update_record`. The lambda holds
    // `title` by reference and so relies on running before this call returns.
    void set_row_title(std::string_view id, const std::string& title) override {
        m_peers.list.update_row(id, [&title](SessionListItem& row) { row.title = title; });
    }
    // A mutable reference to the window's own viewed meeting: edits take effect in place, with no
    // write and no repaint.
    Session& shown() override { return m_peers.sessions.viewed; }
    std::vector<Turn>& shown_turns() override { return m_peers.sessions.viewed_extra.turns; }
    const std::vector<std::pair<std::string, std::uint32_t>>& tag_library() override {
        return m_peers.list.state().tag_library;
    }
    // Unlike `ListedWindowSessions`, this does not follow up with the list's `notify`.
    void set_tag_library(std::vector<std::pair<std::string, std::uint32_t>> library) override {
        m_peers.list.set_tag_library(std::move(library));
    }
    void write_then_sync_search_text(const std::string& id, std::move_only_function<void()> write) override {
        m_peers.meetings.write_then_sync_search_text(id, std::move(write));
    }
    // The closure takes ownership of the move-only write, and is `mutable` because calling the
    // write needs non-const access.
    void ordered_write(const std::string& id, std::move_only_function<void()> write) override {
        // In the meeting's order, as the caller asked; the caller's write reports its own failure.
        (void)db::session_writes().submit(id, [write = std::move(write)]() mutable {
            write();
            // Says only that the write returned: it yields no value, so its outcome cannot be
            // passed to the queue.
            return true;
        });
    }
    void sync_audio_dir_if_idle(std::string_view id, std::string_view title, std::string_view date) override {
        m_peers.meetings.sync_audio_dir_if_idle(id, title, date);
    }
    void adopt_tags_for_viewed(const std::vector<std::string>& names) override {
        m_peers.meetings.adopt_tags_for_viewed(names);
    }
    // Without a chat there is nothing to bring in line, and the title change goes on.
    void resync_series_chat_after_title_change() override {
        if (m_peers.chat) {
            m_peers.chat->resync_series_chat_after_title_change();
        }
    }
    void notify() override { m_peers.window.notify(); }

private:
    SummaryPeers m_peers;
};

// The live meeting's title fields, held by the live session.
class LiveTitleSeam final : public halvet::summaries::LiveTitlePort {
public:
    LiveTitleSeam(LiveSessionController& live, WindowSessions& sessions) : m_live(live), m_sessions(sessions) {}

    std::optional<std::string> live_session_id() override {
        const auto& live = m_live.state().live_session;
        return live ? std::optional<std::string>(live->id) : std::nullopt;
    }
    void settle_title_from_outside() override { m_live.settle_title_from_outside(); }
    // Does nothing when no meeting is live. With "a" live and "b" viewed, only the live session's
    // title changes; with "a" viewed as well, the viewed copy is changed too, since it is a
    // separate object that would keep showing the old title.
    void set_live_title(const std::string& title) override {
        if (const auto& live = m_live.state().live_session) {
            // The live start's own copy of the viewed meeting, while it shows the live one.
            if (Session& viewed = m_sessions.viewed; viewed.id == live->id) {
                viewed.title = title;
            }
            m_live.set_live_title(title);
        }
    }
    void persist_live_snapshot() override { m_live.persist_live_snapshot(); }

private:
    // Both are borrowed and must outlive this seam.
    LiveSessionController& m_live;
    WindowSessions& m_sessions;
};

}  // namespace

std::unique_ptr<halvet::summaries::SummaryWindow> summary_seam(SummaryPeers peers) {
    return std::make_unique<SummaryWindowSeam>(peers);
}

std::unique_ptr<halvet::summaries::LiveTitlePort> live_title_seam(LiveSessionController& live,
                                                                  WindowSessions& sessions) {
    return std::make_unique<LiveTitleSeam>(live, sessions);
}

}  // namespace halvet::windows::wiring
