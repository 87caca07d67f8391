// The session list's side of the window. `ListedWindowSessions` is the live meeting's window whose meeting list is
// the session list's and whose live list is the live view's; `ListSeam` is the list's view of its peers and what a
// selection or a click changes there.
//
//   auto seam = std::make_unique<ListSeam>(ListPeers{.playback = playback, .list = areas.list, ...});
//   areas.list = std::make_unique<SessionListController>(*seam, *seam, SessionListServices::standard());
//
// Thread rule: UI thread only; both live as long as their window.
#pragma once

#include "app/core/windows/main/detail/shown_projection.h"
#include "app/core/windows/main/list/meeting_row.h"
#include "app/core/windows/main/mock.h"
#include "app/core/windows/main_window_areas.h"
#include "app/core/windows/window_record_view.h"
#include "app/core/windows/wiring/window_seams.h"

#include <QtCore/QPointer>

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace halvet::windows::wiring {

// The live meeting's window whose meeting list is the session list's and whose live list is the live view's.
class ListedWindowSessions final : public WindowSessions {
public:
    explicit ListedWindowSessions(SessionListController& list) : m_list(list) {}

    void reset_live_display() override {
        if (live_view != nullptr) {
            live_view->reset_live_display();
        }
    }
    ListExtent live_list_extent() override {
        return live_view != nullptr ? live_view->live_list_extent() : ListExtent{};
    }
    void scroll_live_to_bottom() override {
        if (live_view != nullptr) {
            live_view->scroll_live_to_bottom();
        }
    }

    const std::vector<SessionListItem>& session_rows() const override { return m_list.state().session_rows; }
    void put_live_meeting(const ListedSession& meeting) override {
        m_list.put_live_row(list::live_meeting_row_now(meeting));
    }
    void remove_row(const std::string& id) override { m_list.remove_row(id); }
    void dedup_sessions() override { m_list.dedup_sessions(); }
    void show_latest_saved() override { m_list.show_latest_saved(); }
    const std::vector<PersistedSession>& stored_records() const override { return m_list.state().stored_sessions; }
    void remove_record(const std::string& id) override { m_list.remove_record(id); }
    void put_saved(const PersistedSession& record) override { m_list.put_saved(record); }
    void put_back(PersistedSession record) override { m_list.put_back(std::move(record)); }
    void set_speaker_count(const std::string& id, std::uint32_t count) override {
        m_list.update_row(id, [count](SessionListItem& row) { row.speaker_count = count; });
        m_list.update_record(id, [count](PersistedSession& record) { record.speaker_count = count; });
    }
    std::optional<std::string> selected_meeting() const override { return m_list.state().selected_id; }
    void mark_selected(const std::string& id) override { m_list.mark_selected(id); }
    void select_row(const std::string& id) override { m_list.select_row(id); }
    void set_tag_library(std::vector<std::pair<std::string, std::uint32_t>> library) override {
        m_list.set_tag_library(std::move(library));
        m_list.notify();
    }

    QPointer<windows::main::LiveViewController> live_view;  // set once the view is built

private:
    SessionListController& m_list;
};

// The session list's view of the rest of the window, and what a selection changes there: the viewed meeting (held
// twice until the detail view owns it: the live session's copy and the meeting management's), the speaker roster's
// projection, the full-record view, the player, the search's full-record hits, the audio cache and the assistant.
struct ListPeers {
    PlaybackController& playback;
    // Built after the list's seam: reached through their slots at call time.
    Later<SessionListController> list;
    Later<SearchController> search;
    const std::shared_ptr<WindowSessions>& sessions;
    Later<main::FullRecordController> full_record;
    SpeakerRosterController* const& roster;
    Later<LiveSessionController> live;
    Later<main::SavedViewController> saved_view;
    Later<assistant::ChatController> chat;
    Later<main::FrameController> frame;
    Later<tour::TourController> tour;
};

class ListSeam final : public SessionListWindow, public SelectionPort, public ListClickPort {
public:
    explicit ListSeam(ListPeers peers) : m_peers(peers) {}

    // ---- SessionListWindow
    std::string search_query() const override { return m_peers.search->search_query(); }
    bool listening() const override { return m_peers.live && m_peers.live->state().listening; }
    std::optional<LiveRowData> live_row() const override {
        if (!m_peers.live || !m_peers.live->state().live_session) {
            return std::nullopt;
        }
        const LiveSessionState& live = m_peers.live->state();
        LiveRowData row{.title = live.live_session->title, .tags = live.tags};
        const bool source = m_peers.live->config().priority == SegmentationMode::Source;
        row.turns = &live.live_sets[source ? 1 : 0].turns;
        for (const SummaryBeat& beat : live.beats) {
            row.beat_texts.push_back(beat.text);
        }
        if (m_peers.roster != nullptr) {
            for (const SpeakerMapEntry& entry : m_peers.roster->state().speaker_map.entries_sorted()) {
                if (entry.info.display_name) {
                    row.speaker_names.push_back(*entry.info.display_name);
                }
            }
        }
        return row;
    }
    const std::map<std::string, std::vector<SessionParticipant>>& speaker_names() const override {
        static const std::map<std::string, std::vector<SessionParticipant>> kNone;
        return m_peers.roster != nullptr ? m_peers.roster->state().speaker_names : kNone;
    }
    const std::map<std::int64_t, std::string>& person_names() const override {
        static const std::map<std::int64_t, std::string> kNone;
        return m_peers.roster != nullptr ? m_peers.roster->state().persons : kNone;
    }
    void reload_speaker_names(bool first_read) override {
        if (m_peers.roster != nullptr) {
            m_peers.roster->reload_speaker_names(first_read);
        }
        if (m_peers.list) {
            m_peers.list->matches_changed();
        }
    }

    // ---- SelectionPort
    // No history merges are held in this build; the saved view's quote and scroll reset, the full-record view closes.
    void reset_detail_for(const std::string&) override {
        if (m_peers.saved_view) {
            m_peers.saved_view->reset_for_selection();
        }
        if (m_peers.full_record->state().full_record_open) {
            m_peers.full_record->close_full_record();
        }
        m_peers.search->close_fr_hits();
    }
    void clear_chat_scroll_positions() override {
        if (m_peers.chat) {
            m_peers.chat->clear_chat_scroll_positions();
        }
    }
    std::optional<Session> live_session_copy(const std::string& id) const override {
        if (!m_peers.live) {
            return std::nullopt;
        }
        const auto& live = m_peers.live->state().live_session;
        return live && live->id == id ? live : std::nullopt;
    }
    void show_live(Session copy) override { m_peers.sessions->viewed = std::move(copy); }
    SegmentationMode priority() const override { return m_peers.live->config().priority; }
    void show_saved(ViewedMeeting meeting) override {
        WindowSessions& sessions = *m_peers.sessions;
        sessions.viewed = std::move(meeting.session);
        sessions.viewed_extra = std::move(meeting.data);
        sessions.viewed_peaks = std::move(meeting.peaks);
    }
    void project_detail_speaker_display() override {
        WindowSessions& sessions = *m_peers.sessions;
        project_viewed_rows(sessions.viewed_extra.turns, sessions, sessions.viewed_extra.set);
    }
    void select_saved_meeting_audio(const std::string& id) override { m_peers.playback.select_saved_meeting(id); }
    bool assistant_shown() const override { return m_peers.frame && m_peers.frame->panels().assistant_shown; }
    void load_threads_for_detail() override { m_peers.chat->load_threads_for_detail(); }
    std::optional<std::string> tour_awaited_demo_id() const override { return m_peers.tour->awaited_demo_id(); }
    // The demo selected at the open-demo step: the tour moves on to its playback, which starts by itself.
    void tour_open_demo() override {
        if (m_peers.tour->demo_row_selected(m_peers.tour->awaited_demo_id().value_or(""))) {
            m_peers.full_record->open_full_record();
        }
    }
    // Nothing stored: the built-in sample, never listed, with nothing left of the meeting shown before.
    void show_empty() override {
        WindowSessions& sessions = *m_peers.sessions;
        sessions.viewed = mock::session();
        sessions.viewed_extra = ViewedMeetingData{};
        sessions.viewed_peaks.clear();
    }
    void set_viewed_pinned(const std::string& id, bool pinned) override {
        if (Session& viewed = m_peers.sessions->viewed; viewed.id == id) {
            viewed.pinned = pinned;
        }
    }
    void toggle_viewed_action(const std::string& id, std::size_t index) override {
        if (Session& viewed = m_peers.sessions->viewed; viewed.id == id && index < viewed.summary.todos.size()) {
            viewed.summary.todos[index].done = !viewed.summary.todos[index].done;
        }
    }

    // ---- ListClickPort
    const std::vector<Turn>& viewed_turns() const override { return m_peers.sessions->viewed_extra.turns; }
    speakers::SpeakerConsumerProjection viewed_projection() const override {
        return main::detail::shown_meeting_projection(m_peers.list->state().stored_sessions, *m_peers.sessions,
                                                      m_peers.live->config().mode, m_peers.live->config().priority);
    }
    bool full_record_open() const override { return m_peers.full_record->state().full_record_open; }
    void open_full_record() override { m_peers.full_record->open_full_record(); }
    void show_full_record_hit(FullRecordHits hits) override { m_peers.search->show_full_record_hits(std::move(hits)); }
    void clear_search() override { m_peers.search->clear_search(); }
    void show_list_panel() override { m_peers.frame->show_list(); }
    void set_search_text(std::string text) override {
        m_peers.search->put_text(std::move(text));
        m_peers.search->dismiss_suggestions();
    }

private:
    ListPeers m_peers;
};

}  // namespace halvet::windows::wiring
