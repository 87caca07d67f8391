// The session list: the stored meetings and their rows (the one list every area reads), the selection, the rail
// filter and calendar, the visible groups with memoised matching, arrow keys, pins and to-dos, and reloading.
//
//   SessionListController list(window, selection, SessionListServices::standard(), parent);
//   list.reload_persisted();                     // db::load_sessions, rows, tag library, speaker names
//   ListBuckets shown = list.visible_buckets();  // per render; text terms are matched off the UI thread
//   list.select_row("42");                       // loads the meeting on one connection and shows it
//   list.select_adjacent_session(+1);            // Down: the next visible row, scrolled into view
//
// Thread rule: UI thread only; text-term matching runs on the background pool and hands its answer back to the UI.
#pragma once

#include "app/core/entity/entity.h"
#include "app/core/search/search_controller.h"
#include "app/core/store/db.h"
#include "app/core/store/persisted_session.h"
#include "app/core/store/sessions.h"
#include "app/core/store/speakers.h"
#include "app/core/windows/main/list/buckets.h"
#include "app/core/windows/main/list/calendar.h"
#include "app/core/windows/main/list/session_list_state.h"
#include "app/core/windows/main/list/viewed_meeting.h"
#include "base/log_sink.h"
#include "base/result.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace halvet {

// What the list reads from the rest of the window to group its rows.
class SessionListWindow {
public:
    virtual ~SessionListWindow() = default;
    virtual std::string search_query() const = 0;  // trimmed
    virtual bool listening() const = 0;
    // The live meeting's row data while one is live.
    virtual std::optional<LiveRowData> live_row() const = 0;
    // Every stored meeting's participants and the persons' names (the speaker area's tables).
    virtual const std::map<std::string, std::vector<SessionParticipant>>& speaker_names() const = 0;
    virtual const std::map<std::int64_t, std::string>& person_names() const = 0;
    // `first_read` at the window's construction, for the warnings' wording.
    virtual void reload_speaker_names(bool first_read) = 0;
};

// The other areas a selection changes.
class SelectionPort {
public:
    virtual ~SelectionPort() = default;
    // Keeps only the meeting's history merges, scrolls the detail to the top, closes the full-record view (playback
    // stops), resets the quote carousel and the full-record search.
    virtual void reset_detail_for(const std::string& id) = 0;
    virtual void clear_chat_scroll_positions() = 0;
    // A copy of the live meeting when `id` is it.
    virtual std::optional<Session> live_session_copy(const std::string& id) const = 0;
    virtual void show_live(Session copy) = 0;
    virtual SegmentationMode priority() const = 0;
    virtual void show_saved(ViewedMeeting meeting) = 0;
    // Projects the shown turns for display with the window's priority, once the shown layer and timeline are set.
    virtual void project_detail_speaker_display() = 0;
    // The audio decode ahead, unless cached or already decoding.
    virtual void select_saved_meeting_audio(const std::string& id) = 0;
    virtual bool assistant_shown() const = 0;
    virtual void load_threads_for_detail() = 0;
    // The demo meeting's id while the onboarding tour waits at its open-demo step.
    virtual std::optional<std::string> tour_awaited_demo_id() const = 0;
    // Advances the tour and opens the demo in the full-record view.
    virtual void tour_open_demo() = 0;
    // No meeting at all: the view group emptied.
    virtual void show_empty() = 0;
    // The shown meeting's copy of a flag, when it is that meeting.
    virtual void set_viewed_pinned(const std::string& id, bool pinned) = 0;
    virtual void toggle_viewed_action(const std::string& id, std::size_t index) = 0;
};

// What the pane's clicks change outside the list: the full-record view and its hits, the search box, the panels.
class ListClickPort {
public:
    virtual ~ListClickPort() = default;
    // The viewed meeting's turns and the detail view's speaker projection.
    virtual const std::vector<Turn>& viewed_turns() const = 0;
    virtual speakers::SpeakerConsumerProjection viewed_projection() const = 0;
    virtual bool full_record_open() const = 0;
    virtual void open_full_record() = 0;
    // Replaces the full-record view's hit list and moves the view to its current hit.
    virtual void show_full_record_hit(FullRecordHits hits) = 0;
    virtual void clear_search() = 0;
    // Closes the assistant, shows the list panel and slides.
    virtual void show_list_panel() = 0;
    // Sets the box's text as code does (no edit event) and dismisses the completions.
    virtual void set_search_text(std::string text) = 0;
};

struct SessionListServices {
    ConnectionOpener open;
    std::function<Result<std::vector<PersistedSession>>()> load_sessions;
    std::function<Result<TagLibrary>()> load_tag_library;
    // Applies the edit to the meeting's stored record and saves it (db::edit_session).
    db::SessionEditor edit_session;
    // Runs `job` in the meeting's write order.
    std::function<void(const std::string& session_id, std::move_only_function<void()> job)> run_write;
    std::function<void(std::move_only_function<void()> job)> run_background;

    // The store, its ordered writer and the runtime's blocking pool.
    static SessionListServices standard();
};

namespace list {

// The stored meetings (by id, with their lower-cased titles) whose search text, or title, holds every term: one
// connection, one statement over the texts. None when the texts cannot be read.
std::optional<std::unordered_set<std::string>> match_stored_texts(
    const ConnectionOpener& open, const std::vector<std::string>& terms,
    const std::unordered_map<std::string, std::string>& lower_titles);

}  // namespace list

class SessionListController : public entity::Entity {
public:
    SessionListController(SessionListWindow& window, SelectionPort& selection, SessionListServices services,
                          QObject* parent = nullptr, LogSink* log = nullptr);
    ~SessionListController() override;

    const SessionListState& state() const;
    // The scroll the list pane is to make now, if any; the request is then spent.
    std::optional<ListScrollRequest> take_list_scroll();
    // The pane's next frame brings the row at `position` (flat_row_position) to the top.
    void scroll_to_top(std::size_t position);

    // ---- Grouping
    // The visible rows by date group; stored rows' matches are kept until the query, records, names or texts
    // change, so a tick re-tests only the live row. Text terms match titles until the stored texts' answer is in.
    ListBuckets visible_buckets();
    std::optional<std::size_t> flat_row_position(std::string_view id);
    // The stored meetings whose text matches the terms, as the rows are matched: `ready` gets the answer at once
    // when it is in, else when it arrives (null when the texts could not be read). Asking for other terms drops the
    // calls still waiting.
    void when_text_matches(const std::vector<std::string>& terms,
                           std::move_only_function<void(const StoredTextMatches*)> ready);
    // The stored records, rows or speaker names changed outside the list.
    void matches_changed();
    const PersistedSession* find_record(std::string_view id) const;

    // ---- Filters and calendar
    void set_rail_filter(RailFilter filter);
    void set_show_completed_todos(bool shown);
    void calendar_click_day(const CivilDate& day);
    void calendar_step_month(std::int32_t delta);
    void calendar_set_granularity(CalendarGranularity granularity);
    DayRange calendar_range() const;
    CalendarGrid calendar_grid() const;

    // ---- Selection
    void select_row(const std::string& id);
    void select_adjacent_session(std::int32_t delta);
    // The meeting already on view becomes the selected row without being loaded again.
    void mark_selected(const std::string& id);
    // The stored meeting as the detail views show it, read with the given segmentation; none when not listed.
    std::optional<ViewedMeeting> load_viewed_meeting(const std::string& id, SegmentationMode priority) const;

    // ---- The pane's clicks (through `set_click_port`; nothing before)
    void set_click_port(ListClickPort* port);
    // A search hit line: selects the meeting, then opens the full-record view at the hit nearest the clicked turn.
    void hit_click(const std::string& id, std::size_t turn_index);
    // A footer tag chip: the active one clears the search; another searches for its tag in all meetings.
    void footer_click(const std::string& tag, bool active);

    // ---- Flags saved in the meeting's write order
    void toggle_pin(const std::string& id);
    void toggle_session_action(const std::string& id, std::size_t index);

    // ---- Loading
    void load_persisted();  // the window's first read
    void reload_persisted();
    void dedup_sessions();
    void show_latest_saved();
    // A stored meeting the list did not hold joins the records at its place, newest first.
    void adopt_stored_record(PersistedSession record);

    // ---- Edits of the records and rows; other areas ask for them here. None matches anew by itself.
    void set_tag_library(TagLibrary library);
    // `edit` changes the listed record (row) of the meeting; false when none is listed.
    bool update_record(std::string_view id, const std::function<void(PersistedSession&)>& edit);
    bool update_row(std::string_view id, const std::function<void(SessionListItem&)>& edit);
    // The record and the row take the stored meeting as it is now.
    void replace_record(const PersistedSession& record);
    void remove_record(std::string_view id);
    void remove_row(std::string_view id);
    // The recording meeting's row goes first as the only live row.
    void put_live_row(SessionListItem row);
    // A meeting just saved: its record goes first, its row is replaced where it stands or goes first.
    void put_saved(const PersistedSession& record);
    // The record back at its place by creation time, and the rows built anew from the records.
    void put_back(PersistedSession record);
    // The rows built anew from the records in the current language; a live row stays first with `live_mode_label`.
    void relabel_rows(const std::string& live_mode_label);
    // No row is selected.
    void clear_selection();

private:
    struct Inner;
    std::shared_ptr<Inner> m_inner;
};

}  // namespace halvet
