#include "app/core/windows/main_window.h"

#include "app/core/audio/consented_system_audio_fixture.h"
#include "app/core/i18n/i18n.h"
#include "app/core/live/app_seams.h"
#include "app/core/live/live_turns.h"
#include "app/core/live/session_mode_names.h"
#include "app/core/services/analytics.h"
#include "app/core/services/sorvi_auth.h"
#include "app/core/settings/settings_view.h"
#include "app/core/speakers/speaker_consumers.h"
#include "app/core/speakers/speaker_models.h"
#include "app/core/store/audio_dirs.h"
#include "app/core/store/db.h"
#include "app/core/store/session_writes.h"
#include "app/core/store/sessions.h"
#include "app/core/store/tags.h"
#include "app/core/store/turns.h"
#include "app/core/summaries/prompts.h"
#include "app/core/support/logging.h"
#include "app/core/voiceprint/session.h"
#include "app/core/windows/live_beat_seam.h"
#include "app/core/windows/main/clock_texts.h"
#include "app/core/windows/main/detail/viewed_mode.h"
#include "app/core/windows/main/list/viewed_meeting.h"
#include "app/core/windows/main/llm_key.h"
#include "app/core/windows/main/mock.h"
#include "app/core/windows/main/prefs_changes.h"
#include "app/core/windows/main/speaker_display.h"
#include "app/core/windows/main/speaker_roster.h"
#include "app/core/windows/main/tail_flush_window.h"
#include "app/core/windows/main_config.h"
#include "app/core/windows/main_window_saved_view.h"
#include "app/core/windows/window_record_view.h"
#include "base/clock.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>

#include <algorithm>
#include <array>
#include <span>
#include <utility>

namespace halvet {

namespace {

// The shown meeting's projection with its own override layer and timeline, as the selection loaded them.
SpeakerConsumerProjection shown_meeting_projection(const std::vector<PersistedSession>& stored,
                                                   const WindowSessions& window, SessionMode mode,
                                                   SegmentationMode set) {
    const ViewedMeetingData& viewed = window.viewed_extra;
    return main::detail_speaker_consumer_projection(stored, window.viewed, window.viewed.legacy_speaker_authority, mode,
                                                    viewed.timeline ? &*viewed.timeline : nullptr, viewed.overrides,
                                                    set);
}

// The window seams of the meeting bundles over the session list and the speaker roster; the notifications belong to
// an area that plugs in here later: until then they go to the log.
SessionIoWindow session_io_window(MainWindow& window, std::shared_ptr<PreferencesStore> prefs,
                                  std::function<std::map<std::int64_t, std::string>()> person_names) {
    return SessionIoWindow{
        .find_record =
            [&window](std::string_view id) {
                const PersistedSession* record = window.list().find_record(id);
                return record != nullptr ? std::optional<PersistedSession>(*record) : std::nullopt;
            },
        .meeting_busy =
            [&window](std::string_view id) {
                const auto& live = window.live().state().live_session;
                return (live && live->id == id) || window.meetings().state().finishing.contains(std::string(id));
            },
        .recording = [&window] { return window.live().state().listening; },
        .person_names = std::move(person_names),
        .last_export_dir = [prefs] { return prefs ? prefs->prefs().last_export_dir : std::string(); },
        .set_last_export_dir =
            [prefs](std::string folder) {
                if (prefs) {
                    prefs->update([&](AppPreferences& p) { p.last_export_dir = std::move(folder); });
                }
            },
        .notify_info = [&window](std::string text) { window.notify_toast(std::move(text), ToastTone::Info); },
        .notify_error = [&window](std::string text) { window.notify_toast(std::move(text), ToastTone::Error); },
        .reload_persisted = [&window] { window.list().reload_persisted(); },
        .select_row = [&window](const std::string& id) { window.list().select_row(id); },
        .redraw = [&window] { window.notify(); },
    };
}

// The full-record view's reads of the shown meeting, its turns and the configuration.
windows::main::FullRecordServices full_record_services(MainWindow& window) {
    windows::main::FullRecordServices services;
    services.shown = [&window] {
        const Session& viewed = window.sessions().viewed;
        windows::main::FullRecordMeeting meeting{
            .id = viewed.id, .speakers = viewed.speakers, .duration_min = viewed.duration_min, .record = {}};
        for (const PersistedSession& record : window.list().state().stored_sessions) {
            if (record.id == viewed.id) {
                meeting.record = record;
            }
        }
        return meeting;
    };
    services.speakers_now = [&window](const std::string& id) -> const std::vector<Speaker>* {
        const Session& viewed = window.sessions().viewed;
        return viewed.id == id ? &viewed.speakers : nullptr;
    };
    services.load_turns = [&window](const std::string& id) -> Result<std::vector<Turn>> {
        auto conn = db::open();
        if (!conn) {
            return err(std::move(conn.error()));
        }
        auto turns = db::load_turns_on(*conn, id, SegmentationMode::Source);
        if (turns && window.sessions().viewed.id == id) {
            main::apply_speaker_override_display(*turns, SegmentationMode::Source,
                                                 window.sessions().viewed_extra.overrides);
        }
        return turns;
    };
    services.default_gain = [&window] { return window.live().config().tts_amp; };
    services.default_priority = [&window] { return window.live().config().priority; };
    services.track = [](std::string_view event) { analytics::track(std::string(event), {}); };
    services.warn = [](std::string_view line) { log::warn("main", "{}", line); };
    services.tour_plays_demo = [&window] { return window.tour_at(tour::TourStep::PlayDemo); };
    return services;
}

// The window seams of the meeting management.
MeetingsServices meetings_window(MainWindow& window, PlaybackController& playback,
                                 std::function<void()> reload_speaker_names) {
    MeetingsServices seams;
    seams.remove_cached_audio = [&playback](const std::string& id) { playback.remove_audio(id); };
    seams.cancel_extraction = [&window](const std::string& id) { window.summary().cancel_extraction(id); };
    seams.close_full_record = [&window] { window.full_record().close_full_record(); };
    seams.select_row = [&window](const std::string& id) { window.list().select_row(id); };
    seams.show_latest_saved = [&window] { window.list().show_latest_saved(); };
    seams.persist_live_snapshot = [&window] { window.live().persist_live_snapshot(); };
    seams.live_meeting = [&window]() -> std::optional<LiveMeetingTags> {
        LiveSessionState& live = window.live().state();
        if (!live.listening || !live.live_session) {
            return std::nullopt;
        }
        return LiveMeetingTags{.id = live.live_session->id, .tags = &live.tags};
    };
    seams.clear_pending_resume = [&window] { window.live().state().pending_resume.reset(); };
    seams.reload_speaker_names = std::move(reload_speaker_names);
    // A stored search text changed: the list matches it again, and so do the hits.
    seams.refresh_search_hits = [&window] {
        window.list().matches_changed();
        window.search().refresh_search_hits();
    };
    seams.notify_error = [&window](std::string text) { window.notify_toast(std::move(text), ToastTone::Error); };
    // The shown meeting's deletion empties the assistant and closes its panel.
    seams.close_assistant = [&window] { window.frame().close_assistant_now(); };
    seams.reset_chat = [&window] { window.chat().reset_conversation(); };
    seams.redraw = [&window] { window.notify(); };
    return seams;
}

// Starts the tour on the first turn after construction, never during it; nothing once the window is gone.
ui::Task start_tour_after_construction(ui::Weak<MainWindow> weak) {
    // A task's first step runs from the event loop, so the constructor has returned by then.
    if (MainWindow* window = weak.upgrade()) {
        window->tour().start_tour();
    }
    co_return;
}

// The shown meeting's speakers as stored, unless the window changed them while the read waited: its own change is
// newer, and its write follows.
ui::Task adopt_stored_speakers(ui::Weak<MainWindow> weak, std::string id, std::vector<Speaker> before,
                               ui::ReplyReceiver<Result<std::vector<Speaker>>> receiver) {
    auto speakers = co_await std::move(receiver);
    MainWindow* window = weak.upgrade();
    if (window == nullptr || !speakers) {
        co_return;
    }
    if (!*speakers) {
        log::warn("main", "reload speakers of {}: {}", id, speakers->error());
        co_return;
    }
    Session& viewed = window->sessions().viewed;
    if (viewed.id == id && viewed.speakers == before && viewed.speakers != **speakers) {
        viewed.speakers = std::move(**speakers);
        window->notify();
    }
}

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

    std::vector<SessionListItem>& session_rows() override { return m_list.state().session_rows; }
    void dedup_sessions() override { m_list.dedup_sessions(); }
    void show_latest_saved() override { m_list.show_latest_saved(); }
    std::vector<PersistedSession>& stored_records() override { return m_list.state().stored_sessions; }
    std::optional<std::string> selected_meeting() const override { return m_list.state().selected_id; }
    void mark_selected(const std::string& id) override { m_list.mark_selected(id); }
    void select_row(const std::string& id) override { m_list.select_row(id); }
    void set_tag_library(std::vector<std::pair<std::string, std::uint32_t>> library) override {
        m_list.state().tag_library = std::move(library);
        m_list.notify();
    }

    QPointer<windows::main::LiveViewController> live_view;  // set once the view is built

private:
    SessionListController& m_list;
};

// The live meeting's view of the window's speaker area.
class RosterLiveSpeakers final : public LiveSpeakers {
public:
    explicit RosterLiveSpeakers(SpeakerRosterServices services) : m_roster(std::move(services)) {}

    std::string ensure_speaker_label(std::string_view speaker_id) override {
        return m_roster.ensure_speaker_label(speaker_id);
    }
    void refresh_live_speaker_timeline(SessionMode mode) override { m_roster.refresh_live_speaker_timeline(mode); }
    std::optional<std::vector<Speaker>> real_speakers() const override { return m_roster.real_speakers(); }
    std::vector<PersistedSpeaker> current_speaker_rows() const override { return m_roster.current_speaker_rows(); }
    SpeakerMap& speaker_map() override { return m_roster.state().speaker_map; }
    void forget_meeting_speakers() override {
        m_roster.state().speaker_map.clear();
        m_roster.state().disowned_persons.clear();
    }
    SpeakerRosterController& roster() { return m_roster; }

private:
    SpeakerRosterController m_roster;
};

// The window's own state under the speaker reconciliation: the shown meeting and its turns of the meeting
// management, the timelines and live cursor of the speaker area, the live meeting.
class WindowReconciliationState final : public ReconciliationWindow {
public:
    WindowReconciliationState(MainWindow& window, std::shared_ptr<RosterLiveSpeakers> speakers)
        : m_window(window), m_speakers(std::move(speakers)) {}

    std::optional<std::string> shown_session_id() const override {
        const std::string& id = m_window.sessions().viewed.id;
        return id.empty() ? std::nullopt : std::optional<std::string>(id);
    }
    std::optional<std::string> live_session_id() const override {
        const auto& live = m_window.live().state().live_session;
        return live ? std::optional<std::string>(live->id) : std::nullopt;
    }
    const std::vector<Turn>& shown_turns() const override { return m_window.sessions().viewed_extra.turns; }
    void set_shown_turns(std::vector<Turn> turns) override {
        m_window.sessions().viewed_extra.turns = std::move(turns);
    }
    void set_detail_timeline(SpeakerTimeline timeline) override {
        m_window.sessions().viewed_extra.timeline = std::move(timeline);
    }
    void project_detail_speaker_display(std::vector<Turn>& turns) const override {
        project_viewed_rows(turns, m_window.sessions(), m_window.sessions().viewed_extra.set);
    }
    void set_live_timeline(SpeakerTimeline timeline) override {
        m_speakers->roster().state().live_timeline = std::move(timeline);
    }
    SpeakerTimelineCursor& timeline_cursor() override { return m_speakers->roster().state().live_cursor; }
    void notify() override { m_window.notify(); }

private:
    MainWindow& m_window;
    std::shared_ptr<RosterLiveSpeakers> m_speakers;
};

}  // namespace

// Forwards to the ui's panels once they are set; answers "cancelled" before.
// The assistant's view of the window: the meeting management's shown meeting and its turns, the session list.
class MainWindow::ChatSeam final : public ChatWindowPort {
public:
    explicit ChatSeam(MainWindow& window) : m_window(window) {}

    Session& shown_session() override { return m_window.sessions().viewed; }
    const std::vector<Turn>& shown_turns() override { return m_window.sessions().viewed_extra.turns; }
    SegmentationMode display_segmentation() override { return m_window.live().config().priority; }
    bool assistant_shown() override { return m_window.m_frame && m_window.m_frame->panels().assistant_shown; }
    bool assistant_slid_in() override {
        return assistant_shown() && m_window.m_frame->panels().assistant_slide >= windows::main::kPanelOpenAt;
    }
    std::vector<PersistedSession>& persisted_sessions() override { return m_window.list().state().stored_sessions; }
    std::vector<SessionListItem>& session_rows() override { return m_window.list().state().session_rows; }
    // The shown meeting's own override layer and timeline, as the selection loaded them.
    SpeakerConsumerProjection shown_projection(SegmentationMode set) override {
        return shown_meeting_projection(m_window.list().state().stored_sessions, m_window.sessions(),
                                        m_window.live().config().mode, set);
    }
    // The summary controller's save of the edited summary, title and tags, in the meeting's write order.
    void persist_detail_summary() override { m_window.summary().persist_detail_summary(); }
    void write_then_sync_search_text(const std::string& session_id, std::move_only_function<void()> write) override {
        m_window.m_meetings.write_then_sync_search_text(session_id, std::move(write));
    }
    void notify() override { m_window.notify(); }

private:
    MeetingsState& meetings() { return m_window.m_meetings.state(); }

    MainWindow& m_window;
};

// The file manager is reached at the first reveal, not when the window is built.
class MainWindow::RevealSeam final : public platform::FileRevealer {
public:
    void reveal(const std::filesystem::path& path) override {
        if (!target) {
            target = platform::make_file_revealer();
        }
        target->reveal(path);
    }

    std::unique_ptr<platform::FileRevealer> target;
};

class MainWindow::PanelSeam final : public PathPrompt {
public:
    ui::ReplyReceiver<PathAnswer> save_path(const std::filesystem::path& start_dir,
                                            const std::string& suggested_name) override {
        if (target) {
            return target->save_path(start_dir, suggested_name);
        }
        return cancelled();
    }
    ui::ReplyReceiver<PathAnswer> open_path(const std::string& confirm_label) override {
        if (target) {
            return target->open_path(confirm_label);
        }
        return cancelled();
    }

    std::unique_ptr<PathPrompt> target;

private:
    static ui::ReplyReceiver<PathAnswer> cancelled() {
        auto [sender, receiver] = ui::reply_channel<PathAnswer>();
        sender.send(std::nullopt);
        return std::move(receiver);
    }
};

// The summary controller's view of the window: the session list's records, rows and tag library, the meeting
// management's shown meeting, ordered writes and audio folder.
class MainWindow::SummaryWindowSeam final : public main::SummaryWindow {
public:
    explicit SummaryWindowSeam(MainWindow& window) : m_window(window) {}

    PersistedSession* loaded_record(std::string_view id) override {
        auto& records = list().stored_sessions;
        auto found = std::ranges::find(records, id, &PersistedSession::id);
        return found != records.end() ? &*found : nullptr;
    }
    void replace_loaded_record(const PersistedSession& record) override {
        if (PersistedSession* found = loaded_record(record.id)) {
            *found = record;
        }
        if (SessionListItem* row = list_row(record.id)) {
            *row = record.to_list_item();
        }
        m_window.list().matches_changed();
    }
    void set_row_title(std::string_view id, const std::string& title) override {
        if (SessionListItem* row = list_row(id)) {
            row->title = title;
        }
    }
    Session& shown() override { return m_window.sessions().viewed; }
    std::vector<Turn>& shown_turns() override { return m_window.sessions().viewed_extra.turns; }
    const std::vector<std::pair<std::string, std::uint32_t>>& tag_library() override { return list().tag_library; }
    void set_tag_library(std::vector<std::pair<std::string, std::uint32_t>> library) override {
        list().tag_library = std::move(library);
    }
    void write_then_sync_search_text(const std::string& id, std::move_only_function<void()> write) override {
        m_window.meetings().write_then_sync_search_text(id, std::move(write));
    }
    void ordered_write(const std::string& id, std::move_only_function<void()> write) override {
        // In the meeting's order, as the caller asked; the caller's write reports its own failure.
        (void)db::session_writes().submit(id, [write = std::move(write)]() mutable {
            write();
            return true;
        });
    }
    void sync_audio_dir_if_idle(std::string_view id, std::string_view title, std::string_view date) override {
        m_window.meetings().sync_audio_dir_if_idle(id, title, date);
    }
    void adopt_tags_for_viewed(const std::vector<std::string>& names) override {
        m_window.meetings().adopt_tags_for_viewed(names);
    }
    void resync_series_chat_after_title_change() override {
        if (m_window.m_chat) {
            m_window.m_chat->resync_series_chat_after_title_change();
        }
    }
    void notify() override { m_window.notify(); }

private:
    MeetingsState& state() { return m_window.meetings().state(); }
    SessionListState& list() { return m_window.list().state(); }
    SessionListItem* list_row(std::string_view id) {
        auto& rows = list().session_rows;
        auto found = std::ranges::find(rows, id, &SessionListItem::id);
        return found != rows.end() ? &*found : nullptr;
    }

    MainWindow& m_window;
};

// The live meeting's title fields, held by the live session.
class MainWindow::LiveTitleSeam final : public main::LiveTitlePort {
public:
    explicit LiveTitleSeam(MainWindow& window) : m_window(window) {}

    std::optional<std::string> live_session_id() override {
        const auto& live = m_window.live().state().live_session;
        return live ? std::optional<std::string>(live->id) : std::nullopt;
    }
    void settle_title_from_outside() override {
        m_window.live().state().title_settled = true;
        m_window.live().state().title_user_set = true;
    }
    void set_live_title(const std::string& title) override {
        if (auto& live = m_window.live().state().live_session) {
            live->title = title;
            // The live start's own copy of the viewed meeting, while it shows the live one.
            if (Session& viewed = m_window.sessions().viewed; viewed.id == live->id) {
                viewed.title = title;
            }
        }
    }
    void persist_live_snapshot() override { m_window.live().persist_live_snapshot(); }

private:
    MainWindow& m_window;
};

// The session list's view of the rest of the window, and what a selection changes there: the viewed meeting (held
// twice until the detail view owns it: the live session's copy and the meeting management's), the speaker roster's
// projection, the full-record view, the player, the search's full-record hits, the audio cache and the assistant.
class MainWindow::ListSeam final : public SessionListWindow, public SelectionPort, public ListClickPort {
public:
    explicit ListSeam(MainWindow& window) : m_window(window) {}

    // ---- SessionListWindow
    std::string search_query() const override { return m_window.m_search.search_query(); }
    bool listening() const override { return m_window.m_live && m_window.m_live->state().listening; }
    std::optional<LiveRowData> live_row() const override {
        if (!m_window.m_live || !m_window.m_live->state().live_session) {
            return std::nullopt;
        }
        const LiveSessionState& live = m_window.m_live->state();
        LiveRowData row{.title = live.live_session->title, .tags = live.tags};
        const bool source = m_window.m_live->config().priority == SegmentationMode::Source;
        row.turns = &live.live_sets[source ? 1 : 0].turns;
        for (const SummaryBeat& beat : live.beats) {
            row.beat_texts.push_back(beat.text);
        }
        if (m_window.m_roster != nullptr) {
            for (const SpeakerMapEntry& entry : m_window.m_roster->state().speaker_map.entries_sorted()) {
                if (entry.info.display_name) {
                    row.speaker_names.push_back(*entry.info.display_name);
                }
            }
        }
        return row;
    }
    const std::map<std::string, std::vector<SessionParticipant>>& speaker_names() const override {
        static const std::map<std::string, std::vector<SessionParticipant>> kNone;
        return m_window.m_roster != nullptr ? m_window.m_roster->state().speaker_names : kNone;
    }
    const std::map<std::int64_t, std::string>& person_names() const override {
        static const std::map<std::int64_t, std::string> kNone;
        return m_window.m_roster != nullptr ? m_window.m_roster->state().persons : kNone;
    }
    void reload_speaker_names(bool first_read) override {
        if (m_window.m_roster != nullptr) {
            m_window.m_roster->reload_speaker_names(first_read);
        }
        if (m_window.m_list) {
            m_window.m_list->matches_changed();
        }
    }

    // ---- SelectionPort
    // No history merges are held in this build; the saved view's quote and scroll reset, the full-record view closes.
    void reset_detail_for(const std::string&) override {
        if (m_window.m_saved_view) {
            m_window.m_saved_view->reset_for_selection();
        }
        if (m_window.m_full_record->state().full_record_open) {
            m_window.m_full_record->close_full_record();
        }
        m_window.m_search.state().fr_hits.reset();
    }
    void clear_chat_scroll_positions() override {
        if (m_window.m_chat) {
            m_window.m_chat->clear_chat_scroll_positions();
        }
    }
    std::optional<Session> live_session_copy(const std::string& id) const override {
        if (!m_window.m_live) {
            return std::nullopt;
        }
        const auto& live = m_window.m_live->state().live_session;
        return live && live->id == id ? live : std::nullopt;
    }
    void show_live(Session copy) override { m_window.m_sessions->viewed = std::move(copy); }
    SegmentationMode priority() const override { return m_window.live().config().priority; }
    void show_saved(ViewedMeeting meeting) override {
        WindowSessions& sessions = *m_window.m_sessions;
        sessions.viewed = std::move(meeting.session);
        sessions.viewed_extra = std::move(meeting.data);
        sessions.viewed_peaks = std::move(meeting.peaks);
    }
    void project_detail_speaker_display() override {
        WindowSessions& sessions = *m_window.m_sessions;
        project_viewed_rows(sessions.viewed_extra.turns, sessions, sessions.viewed_extra.set);
    }
    void select_saved_meeting_audio(const std::string& id) override { m_window.m_playback.select_saved_meeting(id); }
    bool assistant_shown() const override { return m_window.m_frame && m_window.m_frame->panels().assistant_shown; }
    void load_threads_for_detail() override { m_window.chat().load_threads_for_detail(); }
    std::optional<std::string> tour_awaited_demo_id() const override { return m_window.m_tour->awaited_demo_id(); }
    // The demo selected at the open-demo step: the tour moves on to its playback, which starts by itself.
    void tour_open_demo() override {
        if (m_window.m_tour->demo_row_selected(m_window.m_tour->awaited_demo_id().value_or(""))) {
            m_window.full_record().open_full_record();
        }
    }
    // Nothing stored: the built-in sample, never listed, with nothing left of the meeting shown before.
    void show_empty() override {
        WindowSessions& sessions = *m_window.m_sessions;
        sessions.viewed = mock::session();
        sessions.viewed_extra = ViewedMeetingData{};
        sessions.viewed_peaks.clear();
    }
    void set_viewed_pinned(const std::string& id, bool pinned) override {
        if (Session& viewed = m_window.m_sessions->viewed; viewed.id == id) {
            viewed.pinned = pinned;
        }
    }
    void toggle_viewed_action(const std::string& id, std::size_t index) override {
        if (Session& viewed = m_window.m_sessions->viewed; viewed.id == id && index < viewed.summary.todos.size()) {
            viewed.summary.todos[index].done = !viewed.summary.todos[index].done;
        }
    }

    // ---- ListClickPort
    const std::vector<Turn>& viewed_turns() const override { return m_window.m_sessions->viewed_extra.turns; }
    SpeakerConsumerProjection viewed_projection() const override {
        return shown_meeting_projection(m_window.m_list->state().stored_sessions, *m_window.m_sessions,
                                        m_window.live().config().mode, m_window.live().config().priority);
    }
    bool full_record_open() const override { return m_window.m_full_record->state().full_record_open; }
    void open_full_record() override { m_window.m_full_record->open_full_record(); }
    void show_full_record_hit(FullRecordHits hits) override {
        m_window.m_search.state().fr_hits = std::move(hits);
        m_window.m_search.fr_show_search_hit();
    }
    void clear_search() override { m_window.m_search.clear_search(); }
    void show_list_panel() override { m_window.m_frame->show_list(); }
    void set_search_text(std::string text) override {
        m_window.m_search.state().text = std::move(text);
        m_window.m_search.state().suggest_dismissed = true;
    }

private:
    MeetingsState& meetings() const { return m_window.m_meetings.state(); }

    MainWindow& m_window;
};

// What a change of the stored preferences acts on: the live meeting, the process-wide audio, the UI language.
// What the tour reads and changes of the window: the recording flag, the step's menus, the panels, the list, the
// settings window and the full-record view.
class MainWindow::TourSeam final : public tour::TourWindowPort {
public:
    explicit TourSeam(MainWindow& window) : m_window(window) {}

    bool listening() const override { return m_window.m_live->state().listening; }
    void close_step_menus() override {
        m_window.m_header->state().header_popover_open = false;
        if (m_window.m_toolbar) {
            m_window.m_toolbar->close_new_meeting_menu();
        }
    }
    bool assistant_open() const override { return m_window.m_frame->panels().assistant_shown; }
    void close_assistant() override {
        windows::main::PanelState& panels = m_window.m_frame->panels();
        panels.assistant_shown = false;
        panels.list_shown = panels.list_shown_before_assistant;
        m_window.frame().drive_slide();
    }
    void show_list_pane() override {
        windows::main::PanelState& panels = m_window.m_frame->panels();
        if (!panels.list_shown) {
            panels.list_shown = true;
            m_window.frame().drive_slide();
        }
    }
    void reload_persisted() override { m_window.list().reload_persisted(); }
    void open_settings_at(std::uint8_t page) override { m_window.open_settings_at(page); }
    void close_full_record() override { m_window.full_record().close_full_record(); }
    void notify() override { m_window.notify(); }

private:
    MainWindow& m_window;
};

class MainWindow::PrefsSeam final : public windows::main::PrefsApplyPort {
public:
    explicit PrefsSeam(MainWindow& window) : m_window(window) {}

    void apply_live_settings() override { m_window.m_live->apply_live_settings(); }
    void rearm_mic_channel(std::string_view reason) override { m_window.m_live->rearm_mic_channel(reason); }
    void sync_aec_arming(bool device_switched) override { m_window.m_live->sync_aec_arming(device_switched); }
    void check_llm_key() override { m_window.check_llm_key(); }
    void set_tts_gain(float gain) override { m_window.m_audio->set_tts_gain(gain); }
    void set_input_device(std::optional<std::string> name) override {
        m_window.m_audio->set_input_device(std::move(name));
    }
    void follow_mic_mute() override {
        LiveSessionState& live = m_window.m_live->state();
        if (!live.listening || live.paused) {
            return;
        }
        live.record_mic_enabled = !live.record_mic_muted;
        m_window.m_audio->set_mic_live(live.record_mic_enabled);
    }
    bool fixture_mode() const override { return consented_system_audio_fixture::requested(); }
    bool hud_open() const override { return m_window.m_hud->hud_window().hud_open(); }
    void resize_hud_to_cfg(float font_scale) override {
        windows::main::CaptionLayout layout = windows::main::caption_layout(m_window.m_live->config());
        layout.font_scale = font_scale;
        m_window.m_hud->hud_window().resize_hud_to_cfg(layout);
    }
    void switch_locale(std::string_view code) override {
        i18n::set_locale(code);
        m_window.m_window_port->rebuild_menus();
        m_window.give_inputs_their_placeholders();
        // The rows are built anew in the new language; a live meeting's row stays first and takes the new labels.
        SessionListState& list = m_window.m_list->state();
        std::vector<SessionListItem> rows;
        for (SessionListItem& row : list.session_rows) {
            if (row.live) {
                row.date_label = i18n::format_md(row.date);
                row.mode_label = mode_label(m_window.m_live->config().mode);
                rows.push_back(std::move(row));
            }
        }
        for (const PersistedSession& record : list.stored_sessions) {
            if (std::ranges::none_of(rows, [&](const SessionListItem& live) { return live.id == record.id; })) {
                rows.push_back(record.to_list_item());
            }
        }
        list.session_rows = std::move(rows);
        m_window.m_list->matches_changed();
    }
    bool tour_running() const override { return m_window.m_tour->running(); }
    void start_tour() override { m_window.tour().start_tour(); }
    void notify() override { m_window.notify(); }

private:
    MainWindow& m_window;
};

// What the UI tick reads and drives.
class MainWindow::TickSeam final : public windows::main::TickWindow {
public:
    explicit TickSeam(MainWindow& window) : m_window(window) {}

    windows::main::TickCadence cadence() const override {
        const LiveSessionState& live = m_window.m_live->state();
        const SessionListState& list = m_window.m_list->state();
        Player* player = m_window.m_player.player();
        return {
            .listening = live.listening,
            .paused = live.paused,
            .live_row_shown = !list.session_rows.empty() && list.selected_id == list.session_rows.front().id,
            .full_record_open = m_window.m_full_record->state().full_record_open,
            .fr_playing = m_window.m_full_record->state().fr_playing,
            .fr_loading = m_window.m_playback.state().fr_loading,
            .fr_fade = m_window.m_full_record->state().follow.fr_fade,
            .decoding = player != nullptr && player->audio() && !player->audio()->decode_done(),
        };
    }
    bool listening() const override { return m_window.m_live->state().listening; }
    void set_input_volume(std::optional<float> volume) override { m_window.m_live->state().input_volume = volume; }
    void player_tick() override { m_window.player_tick(); }
    void tour_end_of_playback() override { m_window.tour_end_of_playback(); }
    halvet::main::BeatState& beats() override { return m_window.m_live->state(); }
    void maybe_generate_summary() override { m_window.beats().maybe_generate_summary(); }
    void notify() override { m_window.notify(); }
    void notify_frame() override { m_window.m_frames.notify(); }

private:
    MainWindow& m_window;
};

// What the warning banners read of the window, and their actions on it.
class MainWindow::WarningsSeam final : public windows::main::WarningsWindow {
public:
    explicit WarningsSeam(MainWindow& window) : m_window(window) {}

    windows::main::WarningFacts warning_facts() override {
        const LiveSessionController& live = *m_window.m_live;
        const LiveSessionState& state = live.state();
        const MainConfig& config = live.config();
        windows::main::WarningFacts facts{
            .listening = state.listening,
            .paused = state.paused,
            .mode = config.mode,
            .provider = config.provider,
            .output_mode = config.output_mode,
            .sim_self = config.sim_self,
            .health = live.recording_health(),
            .audio_unsaved = state.recorder != nullptr && state.recorder->audio_unsaved(),
            .provider_warning = state.provider_warning,
            .llm_key_missing = state.llm_key_missing,
            .record_mic_muted = state.record_mic_muted,
            .input_volume = state.input_volume,
        };
        if (state.provider_warning) {
            const ChannelState channel = live.channel_state(state.provider_warning->kind);
            facts.warned_channel_down =
                channel.kind != ChannelState::Kind::Starting && channel.kind != ChannelState::Kind::Running;
        }
        auto errors = live_warnings(state);
        if (!errors.empty()) {
            facts.error = std::move(errors.front());
        }
        if (const auto& probe = m_window.m_services.routing_probe) {
            facts.virtual_mic_present = probe->virtual_mic_present();
            facts.output_class = probe->output_class();
        }
        return facts;
    }
    std::pair<bool, bool> credential_question() override {
        const AppPreferences& prefs = m_window.m_state.prefs;
        return {prefs.model_access_mode == ModelAccessMode::SorviCloud, prefs.provider == ProviderKind::DoubaoAst};
    }
    void open_settings_at(SettingsPage page) override { m_window.open_settings_at(static_cast<std::uint8_t>(page)); }
    void reconnect_from_warning(ChannelKind kind) override { m_window.m_live->reconnect_from_warning(kind); }
    void clear_current_error() override { m_window.m_live->state().current_error.reset(); }
    void clear_provider_warning() override { m_window.m_live->state().provider_warning.reset(); }

private:
    MainWindow& m_window;
};

// What the meeting modes drive: the live control, the panels, the list's selection and the tour's step.
class MainWindow::ModeSeam final : public windows::main::ModePort {
public:
    explicit ModeSeam(MainWindow& window) : m_window(window) {}

    MainConfig& config() override { return m_window.m_live->config(); }
    bool listening() const override { return m_window.m_live->state().listening; }
    void set_face_mode(bool face) override { m_window.m_live->state().face_mode = face; }
    std::optional<tour::TourStep> tour_step() const override { return m_window.m_tour->step(); }
    void tour_next() override { m_window.m_tour->mode_chosen(); }
    bool start_listening() override { return m_window.start_listening(); }
    bool assistant_shown() const override { return m_window.m_frame->panels().assistant_shown; }
    void slide_assistant_away() override {
        windows::main::PanelState& panels = m_window.m_frame->panels();
        panels.assistant_shown = false;
        panels.list_shown = panels.list_shown_before_assistant;
        m_window.frame().drive_slide();
    }
    void close_header_popover() override { m_window.m_header->close_header_popover(); }
    void rearm_mic_channel(std::string_view reason) override { m_window.m_live->rearm_mic_channel(reason); }
    void apply_live_settings() override { m_window.m_live->apply_live_settings(); }
    void start_face_worker() override { m_window.m_live->start_face_worker(); }
    bool hud_open() const override { return m_window.m_hud->hud_window().hud_open(); }
    void resize_hud(const windows::main::CaptionLayout& layout) override {
        m_window.m_hud->hud_window().resize_hud_to_cfg(layout);
    }
    void notify() override { m_window.notify(); }

private:
    MainWindow& m_window;
};

MainWindow::MainWindow(QObject* window, MainWindowPlatform platform)
    : Entity(window),
      m_ui_clock(platform.ui_clock != nullptr ? *platform.ui_clock : ui::system_ui_clock()),
      m_clock(platform.clock != nullptr ? *platform.clock : clock::current()),
      m_open_db(platform.open_db ? std::move(platform.open_db) : std::function<Result<db::Connection>()>(db::open)),
      m_env(platform.env ? std::move(*platform.env) : db::environment()),
      m_window_port(platform.window ? std::move(platform.window)
                                    : std::make_shared<windows::main::DetachedWindowPort>()),
      m_playback(*this,
                 PlaybackServices::standard([](const std::string& id) { return db::find_session_audio_dir(id); })),
      m_player(*this, m_playback, platform.player ? *platform.player : PlayerServices::standard()),
      m_list_seam(std::make_unique<ListSeam>(*this)),
      m_list(std::make_unique<SessionListController>(*m_list_seam, *m_list_seam, SessionListServices::standard())),
      m_sessions(std::make_shared<ListedWindowSessions>(*m_list)),
      m_search(SearchServices::standard(
          [this] { return search_view(); },
          [this](const std::vector<std::string>& terms, std::move_only_function<void(const StoredTextMatches*)> ready) {
              m_list->when_text_matches(terms, std::move(ready));
          },
          [this] { m_list->set_rail_filter(RailFilter::All); },
          [this](float position_sec) { m_full_record->fr_seek(position_sec); }, [this] { notify(); })),
      m_meetings(m_list->state(), *m_sessions,
                 MeetingsServices::standard(
                     meetings_window(*this, m_playback, [this] { m_list_seam->reload_speaker_names(false); }))),
      m_full_record(std::make_unique<windows::main::FullRecordController>(*this, m_playback, m_player,
                                                                          full_record_services(*this))) {
    ui::globals::set(ImportTarget{ui::weak(this)});
    windows::main::prune_ghost_speaker_rows(m_open_db, process_log());
    auto speakers = std::make_shared<RosterLiveSpeakers>(SpeakerRosterServices::standard(
        [this](ChannelKind kind) -> const ChannelManager* { return m_services.app_state->channel(kind); },
        [this] { return m_live ? m_live->live_transcript_bindings() : std::vector<TranscriptTurnBinding>{}; },
        [this] {
            return m_live ? std::span<const Turn>(live_set(m_live->state().live_sets, m_live->config().priority).turns)
                          : std::span<const Turn>();
        },
        [](std::string_view speaker_id) { return voiceprint::seeded_identity_from_sid(speaker_id); }));
    m_roster = &speakers->roster();
    // The stored meetings, the tag library, the persons and every meeting's speaker names (so that a voice the
    // diarizer knows is shown by its person's name).
    m_list->load_persisted();

    m_services = global_services::get().clone();
    m_tour_seam = std::make_unique<TourSeam>(*this);
    tour::TourServices tour_services =
        platform.tour
            ? std::move(*platform.tour)
            : tour::TourServices::standard(m_services.prefs, m_services.secrets, m_services.routing_probe,
                                           SettingsServices::standard(platform.audio_system).install_virtual_mic);
    if (tour_services.clock == nullptr) {
        tour_services.clock = &m_ui_clock;
    }
    if (tour_services.runtime == nullptr) {
        tour_services.runtime = platform.runtime;
    }
    m_tour = std::make_unique<tour::TourController>(*m_tour_seam, std::move(tour_services));
    ChannelManager* system_channel = m_services.app_state->ensure_channel(ChannelKind::System);
    ChannelManager* mic_channel = m_services.app_state->ensure_channel(ChannelKind::Mic);

    auto prefs = m_services.prefs;
    auto read_prefs = [prefs] { return prefs ? prefs->prefs().clone() : preferences::load(); };
    m_sessions->on_redraw = [this] { notify(); };
    m_sessions->person_names_source = [speakers] { return speakers->roster().state().persons; };
    m_sessions->on_forget_audio = [this](const std::string& id) { m_playback.remove_audio(id); };
    auto follow_ups = std::make_shared<WindowFollowUps>();
    follow_ups->on_products_extraction = [this, speakers](ProductsExtractionInput input) {
        spawn_live_products_extraction(std::move(input), speakers->speaker_map());
    };
    follow_ups->on_cancel_extraction = [this](const std::string& id) { summary().cancel_extraction(id); };
    follow_ups->on_reconciliation = [this](std::string id, ReconciliationInput input,
                                           FinalSessionReconciliationCapture capture, std::shared_ptr<void> running) {
        reconciliation().spawn_final_session_reconciliation(std::move(id), input, std::move(capture),
                                                            std::move(running));
    };
    m_login_gate = std::make_unique<windows::main::LoginGate>(
        platform.login ? std::move(*platform.login) : windows::main::LoginGateServices::standard());
    m_warnings_seam = std::make_unique<WarningsSeam>(*this);
    m_warnings = std::make_shared<windows::main::WarningsController>(*m_warnings_seam, *m_login_gate);
    m_audio = std::make_shared<ProcessAudioControl>(platform.audio_system, m_services.routing_probe.get());
    auto tail_flush =
        std::make_shared<WindowTailFlush>(m_sessions, m_meetings, [this] { return m_live->config().mode; });
    // The channel host delivers both channels' events to the live control from here on.
    LiveSeams seams{
        .channels = std::make_shared<AppStateChannelHost>(m_services.app_state, this),
        .recorders = std::make_shared<MeetingRecorders>(),
        .voiceprints = std::make_shared<SessionVoiceprints>(),
        .analytics = std::make_shared<ProcessAnalytics>(),
        .login = std::make_shared<StoredCredentialsProbe>(),
        .env = std::make_shared<ProcessLiveEnv>(),
        .audio = m_audio,
        .window = m_sessions,
        .warnings = m_warnings,
        .speakers = speakers,
        .prefs = read_prefs,
        .account = sorvi_auth::shared_token_source(),
        .tail_flush = {.window = tail_flush},
        .speaker_data = std::make_shared<AppStateSpeakerData>(m_services.app_state),
        .saved = m_sessions,
        .follow_ups = follow_ups,
    };
    seams.clock = &m_clock;
    seams.ui_clock = &m_ui_clock;
    seams.environment = m_env;
    seams.tail_flush.summarize_window = summarize_tail_window;
    m_live = std::make_unique<LiveSessionController>(std::move(seams), main_config_from(read_prefs()));
    m_live->set_end_session_action([this] { live().end_and_save_session(); });
    m_live_view = std::make_unique<windows::main::LiveViewController>(windows::main::LiveViewServices{
        .live = *m_live,
        .clock = m_ui_clock,
        .prefs = m_services.prefs,
        .roster = m_roster,
        .live_target = [this] { return m_corrections_window && m_corrections_window->live_target(); },
        .channel_of = [this](ChannelKind kind) -> const ChannelManager* { return m_services.app_state->channel(kind); },
        .set_system_tts_enabled = [app = m_services.app_state](bool enabled) { app->set_system_tts_enabled(enabled); },
        .set_segmentation_mode =
            [app = m_services.app_state](SegmentationMode mode) { app->set_segmentation_mode(mode); },
        .set_font_scale = [this](float scale) { m_hud->set_font_scale(scale); },
    });
    m_hud = std::make_unique<windows::hud::HudController>(windows::hud::HudServices{
        .live = *m_live,
        .prefs = m_services.prefs,
        .window = *m_window_port,
        .roster = m_roster,
        .text_ranges = [this](const std::vector<Turn>& rows) { return m_live_view->text_ranges(rows); },
        .flip_priority = [this] { m_live_view->toggle_display_priority(); },
        .show_live_meeting = [this] { show_live_meeting(); },
        .notify = [this] { notify(); },
    });
    std::static_pointer_cast<ListedWindowSessions>(m_sessions)->live_view = m_live_view.get();
    m_saved_view_window = std::make_unique<MainWindowSavedView>(*this);
    m_saved_view = std::make_unique<windows::main::SavedViewController>(*m_saved_view_window);
    m_corrections_window = std::make_unique<windows::main::WindowCorrections>(
        *m_live, *m_roster, *m_sessions, m_meetings, [this] { return m_list->state().selected_id; },
        windows::main::full_record_turns(*m_full_record));
    m_corrections = std::make_unique<SpeakerCorrections>(
        *m_corrections_window, m_roster->state().rename,
        CorrectionServices{.clock = &m_clock, .ui_clock = &m_ui_clock, .writes = nullptr, .track = {}, .log = nullptr});
    tail_flush->set_corrections(m_corrections.get());
    m_live->set_corrections(m_corrections.get());
    m_mode_seam = std::make_unique<ModeSeam>(*this);
    m_modes = std::make_unique<windows::main::ModeController>(*m_mode_seam);
    m_header_port = std::make_unique<windows::main::detail::WindowHeaderPort>(*this);
    m_header = std::make_unique<windows::main::detail::DetailHeaderController>(
        *m_header_port, windows::main::detail::DetailHeaderServices{.prefs = m_services.prefs});
    m_context = std::make_unique<windows::main::MainWindowContext>(windows::main::MainWindowContext{
        .services = m_services,
        .system_channel = *system_channel,
        .mic_channel = *mic_channel,
        .ui_clock = m_ui_clock,
        .clock = m_clock,
        .env = m_env,
        .open_db = m_open_db,
        .window = *m_window_port,
        .notify = [this] { notify(); },
        .live_window = *m_sessions,
        .saved_meetings = *m_sessions,
    });

    m_settings_windows = std::move(platform.settings);
    m_frame = std::make_unique<windows::main::FrameController>(windows::main::FrameServices{
        .clock = m_ui_clock,
        .window = *m_window_port,
        .prefs = m_services.prefs,
        .guards = *m_warnings,
        .keep_chat_at_end =
            [this] {
                if (m_chat) {
                    m_chat->state().chat_scroll_y = kChatScrollEnd;
                }
            },
        .notify = [this] { notify(); },
    });
    m_frame->start_bounds_loop();
    m_sessions->on_info_toast = [this](std::string text) { notify_toast(std::move(text), ToastTone::Info); };

    check_llm_key();
    // The newest meeting, once the live control holds the display priority a selection reads.
    m_list->show_latest_saved();

    m_quit_guard = std::make_unique<QuitGuard>(
        m_ui_clock, QuitServices{
                        .listening = [this] { return m_live->state().listening; },
                        .end_and_save = [this] { live().end_and_save_session(); },
                        .saves_running = [this] { return m_live->end_work()->running(); },
                        .quit = platform.quit ? std::move(platform.quit) : [] { end_event_loop(); },
                    });
    install_window_handlers();
    m_panels = std::make_unique<PanelSeam>();
    m_revealer = std::make_unique<RevealSeam>();
    m_session_io = std::make_unique<SessionIoController>(
        session_io_window(*this, m_services.prefs, [this] { return m_list_seam->person_names(); }), *m_panels,
        *m_revealer, m_env);
    m_summary_window = std::make_unique<SummaryWindowSeam>(*this);
    m_live_title = std::make_unique<LiveTitleSeam>(*this);
    m_summary =
        std::make_unique<main::SummaryController>(*m_summary_window, *m_live_title, main::SummaryDeps::standard());
    m_live_beats = std::make_unique<LiveBeatSeam>(*m_live, speakers, *m_live_title, *m_corrections);
    m_beats = std::make_unique<main::LiveBeats>(*m_summary_window, *m_live_beats, main::LiveBeatDeps{});
    m_chat_window = std::make_unique<ChatSeam>(*this);
    ChatServices chat_services =
        ChatServices::standard([this](ChatAnswerStart start) { m_chat->answer(std::move(start)); });
    chat_services.clock = &m_ui_clock;
    m_chat = std::make_unique<ChatController>(*m_chat_window, std::move(chat_services));
    give_inputs_their_placeholders();
    m_window_port->focus_root();

    m_state = windows::main::initial_window_state(read_prefs(), m_clock, *m_window_port);
    m_prefs_seam = std::make_unique<PrefsSeam>(*this);
    subscribe_to_services();
    m_tick_seam = std::make_unique<TickSeam>(*this);
    m_tick = std::make_unique<windows::main::TickController>(
        m_ui_clock, *m_tick_seam, [audio = m_audio] { return audio->default_input_volume(); }, platform.runtime);
    m_tick->start();
    m_commands = std::make_unique<windows::WindowCommands>(*this);
    m_toolbar_seam = std::make_unique<windows::WindowToolbar>(*this);
    m_toolbar = std::make_unique<windows::main::ToolbarController>(
        *m_toolbar_seam, windows::main::ToolbarServices{.read_input_devices = [system = platform.audio_system] {
            return system ? coreaudio::list_input_capture_devices(*system) : std::vector<DeviceListing>{};
        }});
    if (!m_state.prefs.has_completed_tour_v2) {
        m_tour_start = start_tour_after_construction(ui::weak(this));
    }
    install_caption_window();
    watch_occlusion();
    m_chat->reset_conversation();
    m_reconciliation = std::make_unique<SpeakerReconciliationController>(
        std::make_unique<WindowReconciliationState>(*this, std::move(speakers)));
    reconciliation().recover_final_session_reconciliations();
    // A fixture run generates no remote content; the debts wait for a regular start.
    if (!consented_system_audio_fixture::requested()) {
        m_summary->run_owed_extractions();
    }
    m_list->set_click_port(m_list_seam.get());
    ui::observe(m_list.get(), this, [this] { notify(); });
    ui::observe(m_login_gate.get(), this, [this] { notify(); });
    ui::observe(m_warnings.get(), this, [this] { notify(); });
    m_login_gate->refresh_facts();
}

void MainWindow::give_inputs_their_placeholders() {
    // Each input's owner holds its text and handles its events; a switch of the language gives them new placeholders.
    // The speaker name's input waits for the speaker corrections area.
    m_summary->state().title_placeholder = i18n::tr("main.placeholder.title");
    m_meetings.state().tag_field_placeholder = i18n::tr("main.placeholder.new_tag");
    m_search.state().placeholder = i18n::tr("main.placeholder.search");
    m_chat->state().chat_placeholder = i18n::tr("main.placeholder.chat");
}

void MainWindow::install_window_handlers() {
    // A recording goes on behind a minimised window: the caption window takes over when it is hidden. A quitting
    // application has saved the meeting already.
    m_window_port->on_close_requested([weak = ui::weak(this)] {
        MainWindow* self = weak.upgrade();
        if (self == nullptr || self->m_quit_guard->quitting()) {
            return true;
        }
        if (self->m_live->state().listening) {
            self->m_window_port->minimize();
            self->notify();
            return false;
        }
        self->frame().persist_main_window_bounds();
        return true;
    });
    m_window_port->on_activation_changed([weak = ui::weak(this)](bool active) {
        MainWindow* self = weak.upgrade();
        if (self == nullptr) {
            return;
        }
        self->m_state.window_active = active;
        if (active) {
            self->on_activated();
        } else {
            self->frame().persist_main_window_bounds();
        }
    });
    // The window's key bindings live on the root: focus must never rest nowhere.
    m_window_port->on_focus_lost([weak = ui::weak(this)] {
        if (MainWindow* self = weak.upgrade()) {
            self->m_window_port->focus_root();
        }
    });
}

windows::main::FrameFacts MainWindow::frame_facts() const {
    const SessionListState& list = m_list->state();
    const AppPreferences* prefs = m_services.prefs ? &m_services.prefs->prefs() : nullptr;
    return windows::main::FrameFacts{
        .panels = m_frame->panels(),
        .frame = m_frame->state(),
        .full_record_open = m_full_record->state().full_record_open,
        .listening = m_live->state().listening,
        .row_count = list.session_rows.size(),
        .live_row_selected = !list.session_rows.empty() && list.selected_id == list.session_rows.front().id,
        .viewed_is_sample = mock::is_sample(m_sessions->viewed),
        .tour_shows_sample = m_tour->step().has_value() && tour::targets_saved_view(*m_tour->step()),
        .chat_panel_width = prefs != nullptr ? prefs->chat_panel_width : m_state.prefs.chat_panel_width,
    };
}

windows::main::RailFacts MainWindow::rail_facts() const {
    const SessionListState& list = m_list->state();
    return {.records = &list.stored_sessions,
            .row_count = list.session_rows.size(),
            .filter = list.rail_filter,
            .search_empty = m_search.state().text.empty()};
}

std::vector<windows::main::RailItem> MainWindow::rail_items() const {
    return windows::main::rail_items(rail_facts());
}

windows::main::RailKey MainWindow::rail_key() const {
    return windows::main::rail_key(rail_facts());
}

void MainWindow::rail_select(RailFilter filter) {
    m_frame->show_list();
    m_list->set_rail_filter(filter);
    // Set as code sets the box's text: no edit event, so no hits run for an empty box.
    m_search.state().text.clear();
    notify();
}

SessionMode MainWindow::viewed_session_mode() {
    const SessionListState& list = m_list->state();
    return detail::viewed_session_mode({
        .live = m_live->state().listening,
        .first_row_id = list.session_rows.empty() ? std::string_view() : list.session_rows.front().id,
        .selected_id = list.selected_id ? std::string_view(*list.selected_id) : std::string_view(),
        .viewed_id = m_sessions->viewed.id,
        .config_mode = live().config().mode,
        .records = list.stored_sessions,
    });
}

SpeakerConsumerProjection MainWindow::detail_speaker_consumer_projection() const {
    return m_list_seam->viewed_projection();
}

const ListPane& MainWindow::list_pane() {
    const SessionListState& list = m_list->state();
    const LiveSessionState& live = m_live->state();
    const ListBuckets buckets = m_list->visible_buckets();
    const std::string query = m_search.search_query();
    const std::int64_t demo = m_services.prefs ? m_services.prefs->prefs().demo_session_id : 0;
    const bool tour_running = m_tour->running();
    const ListEntryInputs in{
        .list = &list,
        .buckets = &buckets,
        .search_text = query,
        .hits = &m_search.state().hits,
        .hits_query = m_search.state().hits_query,
        .listening = live.listening,
        .paused = live.paused,
        .live_tags = &live.tags,
        .extracting = [this](const std::string& id) { return summary().extraction_running(id); },
        .tour_demo_id = tour_running && demo > 0 ? std::optional<std::string>(std::to_string(demo)) : std::nullopt,
    };
    return m_list_pane.pane(in, m_live->elapsed(), [&] {
        return std::pair{list::list_header(list.rail_filter, buckets, list.show_completed_todos),
                         list::tag_footer(list.stored_sessions, list.tag_library, live.tags, query)};
    });
}

void MainWindow::row_menu_action(const std::string& id, RowMenuAction action) {
    switch (action) {
        case RowMenuAction::Reveal:
            reveal_session_files(id);
            break;
        case RowMenuAction::Export:
            session_io().export_session(id);
            break;
        case RowMenuAction::ScriptTxt:
            session_io().export_script(id, session_io::ScriptFormat::Txt);
            break;
        case RowMenuAction::ScriptSrt:
            session_io().export_script(id, session_io::ScriptFormat::Srt);
            break;
        case RowMenuAction::Pin:
            list().toggle_pin(id);
            break;
        case RowMenuAction::Favorite:
            m_meetings.toggle_favorite(id);
            break;
        case RowMenuAction::Delete:
            m_meetings.request_delete_session(id);
            break;
    }
}

void MainWindow::reveal_session_files(const std::string& id) {
    if (auto dir = db::find_session_audio_dir(id)) {
        m_revealer->reveal(*dir);
        return;
    }
    notify_toast(i18n::tr("main.toast.no_files"));
}

void MainWindow::open_settings() {
    if (m_settings_windows) {
        windows::main::open_settings(*m_settings_windows);
    }
}

void MainWindow::open_settings_at(std::uint8_t page) {
    if (m_settings_windows) {
        windows::main::open_settings_at(*m_settings_windows, page);
    }
}

void MainWindow::notify_toast(std::string text, ToastTone tone) {
    // The log keeps what the user was told.
    if (tone == ToastTone::Error) {
        log::warn("main", "{}", text);
    } else {
        log::info("main", "{}", text);
    }
    if (m_toast_sink) {
        m_toast_sink(tone, std::move(text));
    }
}

void MainWindow::check_llm_key() {
    const AppPreferences prefs = m_services.prefs ? m_services.prefs->prefs().clone() : preferences::load();
    m_live->state().llm_key_missing = main::llm_key_missing(prefs, main::stored_llm_key);
}

void MainWindow::refresh_person_names() {
    if (m_roster != nullptr) {
        m_roster->refresh_person_names();
    }
}

void MainWindow::subscribe_to_services() {
    if (m_services.secrets) {
        ui::subscribe(m_services.secrets.get(), this, [this](const SecretsEvent&) {
            check_llm_key();
            m_login_gate->refresh_facts();
            notify();
        });
    }
    if (m_services.routing_probe) {
        ui::subscribe(m_services.routing_probe.get(), this, [this](const RoutingEvent&) {
            m_live->sync_aec_arming(false);
            notify();
        });
    }
    if (m_services.prefs) {
        ui::subscribe(m_services.prefs.get(), this, [this](const PreferencesEvent&) {
            apply_preferences();
            m_login_gate->refresh_facts();
        });
    }
    if (m_services.updater) {
        ui::subscribe(m_services.updater.get(), this, [this](const UpdaterEvent&) { notify(); });
    }
}

void MainWindow::apply_preferences() {
    AppPreferences next = m_services.prefs->prefs().clone();
    const AppPreferences old = std::exchange(m_state.prefs, next);
    windows::main::apply_prefs_changes(old, next, m_live->config(), *m_prefs_seam);
}

void MainWindow::on_activated() {
    // A sign-in finished or a key saved in another program shows at once.
    m_login_gate->refresh_facts();
    m_list_seam->reload_speaker_names(false);
    const Session& viewed = m_sessions->viewed;
    if (!viewed.id.empty() && m_list->find_record(viewed.id) != nullptr) {
        // Read behind the meeting's queued writes: a correction chosen from a menu is still on its way to the store
        // when the menu's closing activates the window.
        auto [sender, receiver] = ui::reply_channel<Result<std::vector<Speaker>>>();
        // The speakers come back through `sender`; the queue's own receiver is not needed.
        (void)db::session_writes().submit(viewed.id,
                                          [open = m_open_db, id = viewed.id, persons = m_list_seam->person_names(),
                                           sender = std::move(sender)]() mutable {
                                              auto conn = open();
                                              sender.send(conn ? list::read_shown_speakers(*conn, id, persons)
                                                               : Result<std::vector<Speaker>>(err(conn.error())));
                                              return true;
                                          });
        adopt_stored_speakers(ui::weak(this), viewed.id, viewed.speakers, std::move(receiver)).detach();
    }
    refresh_person_names();
    notify();
    if (m_occlusion) {
        m_occlusion->activated();
    }
}

void MainWindow::player_tick() {
    Player* player = m_player.player();
    if (player == nullptr) {
        return;
    }
    windows::main::FullRecordState& record = m_full_record->state();
    windows::main::RecordFollow& follow = record.follow;
    follow.fr_fade = std::min(follow.fr_fade + windows::main::kFadeStep, 1.0F);
    if (auto now = m_player.mirror_play_state()) {
        record.fr_position_sec = now->position_sec;
        record.fr_playing = now->playing;
    }
    if (player->audio()) {
        if (auto peaks = player->audio()->peaks_snapshot(); peaks && !peaks->empty()) {
            m_sessions->viewed_peaks = std::move(*peaks);
        }
    }
    const auto active = m_full_record->fr_active_idx();
    if (m_full_record->list() != nullptr) {
        windows::main::follow_playback(follow, active, record.fr_playing, *m_full_record->list());
    } else {
        follow.fr_active_turn = active;
    }
}

void MainWindow::tour_end_of_playback() {
    windows::main::FullRecordState& record = m_full_record->state();
    Player* player = m_player.player();
    const std::uint64_t total = player != nullptr && player->audio() ? player->audio()->total_samples() : 0;
    const bool ended = windows::main::tour_playback_ended({
        .tour_plays_demo = m_tour->at(tour::TourStep::PlayDemo),
        .full_record_open = record.full_record_open,
        .has_player = player != nullptr,
        .playing = record.fr_playing,
        .total_sec = static_cast<double>(total) / 24000.0,
        .position_sec = record.fr_position_sec,
    });
    if (!ended) {
        return;
    }
    m_full_record->close_full_record();
    m_tour->demo_playback_closed();
    notify();
}

SearchWindowView MainWindow::search_view() const {
    return SearchWindowView{
        .records = &m_list->state().stored_sessions,
        .speaker_names = &m_list_seam->speaker_names(),
        .persons = &m_list_seam->person_names(),
        .speaker_map = m_roster != nullptr ? &m_roster->state().speaker_map : nullptr,
        .tag_library = &m_list->state().tag_library,
        .display_priority = m_live && m_live->config().priority == SegmentationMode::Source,
    };
}

void MainWindow::spawn_live_products_extraction(ProductsExtractionInput input, const SpeakerMap& speaker_map) {
    const LiveSessionState& live = m_live->state();
    const SpeakerTimeline* timeline = live.timeline ? &*live.timeline : nullptr;
    main::ExtractInputs inputs;
    inputs.rolling_gist = std::move(input.beats_text);
    inputs.tag_names = std::move(input.existing_tags);
    inputs.speakers = std::move(input.speakers);
    inputs.labels = speaker_consumers::localized_speaker_consumer_labels();
    inputs.no_content_message = std::move(input.no_content_text);
    inputs.empty_result_message = std::move(input.empty_result_text);
    inputs.live = main::LiveExtractTurns{
        .translation = std::move(input.translation_turns),
        .source = std::move(input.source_turns),
        .projection = main::live_speaker_consumer_projection(speaker_map, m_live->config().mode, timeline,
                                                             live.overrides, m_live->config().priority),
    };
    inputs.output_lang = std::string(summarizer::ai_output_lang());
    summary().spawn_products_extraction(input.session_id, std::move(inputs));
}

MainWindow::~MainWindow() = default;

void MainWindow::set_path_prompt(std::unique_ptr<PathPrompt> prompt) {
    m_panels->target = std::move(prompt);
}

void MainWindow::set_file_revealer(std::unique_ptr<platform::FileRevealer> revealer) {
    m_revealer->target = std::move(revealer);
}

void MainWindow::show_live_meeting() {
    // Selecting the live meeting's row shows the live view and leaves whatever the previous meeting had open.
    if (const std::optional<Session>& live = m_live->state().live_session; live && !live->id.empty()) {
        m_list->select_row(live->id);
    }
}

bool MainWindow::start_listening() {
    // Every start (toolbar, menu, key, control server) comes here, so each shows the meeting it started.
    if (!m_live->start_listening()) {
        return false;
    }
    show_live_meeting();
    return true;
}

void MainWindow::install_caption_window() {
    m_caption = std::make_shared<windows::hud::CaptionWindowController>(windows::hud::CaptionWindowServices{
        .state = m_hud->state(),
        .prefs = m_services.prefs,
        .clock = m_ui_clock,
        .owner = this,
        .facts = [this] { return hud_facts(); },
        .layout = [this] { return windows::main::caption_layout(m_live->config()); },
        .end_and_save = [this] { live().end_and_save_session(); },
    });
    m_hud->set_hud_window(m_caption);
}

windows::hud::HudFacts MainWindow::hud_facts() const {
    const SessionListState& list = m_list->state();
    return windows::hud::HudFacts{
        .listening = m_live->state().listening,
        .main_visible = main_visible(),
        .live_view = !list.session_rows.empty() && list.selected_id == list.session_rows.front().id,
        .hud_enabled = m_live->config().hud_enabled,
    };
}

void MainWindow::watch_occlusion() {
    m_occlusion = std::make_unique<windows::main::OcclusionWatch>(
        m_ui_clock, windows::main::window_probe(*m_window_port),
        [this] {
            const windows::hud::HudState& hud = m_hud->state();
            return windows::main::OcclusionContext{.listening = m_live->state().listening,
                                                   .hud_open = hud.hud_window.has_value(),
                                                   .hud_open_pending = hud.hud_open_pending};
        },
        [this] { notify(); });
    m_occlusion->start(m_window_port->is_visible());
    // A meeting starts and ends with a notification: the watch follows it, and sleeps while none records. The
    // caption window then follows the verdict, listening or not.
    ui::observe(this, this, [this] {
        m_occlusion->sync();
        caption().sync();
    });
}

}  // namespace halvet
