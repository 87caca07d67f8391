// The main window's meeting management: favourites, deletion with its dialogs and the window repair after it, the
// meeting's Documents audio folder following its title, tag edits, and writes of a saved meeting that re-read its
// search text afterwards.
//
//   MeetingsController meetings(MeetingsServices::standard(hooks));
//   meetings.toggle_favorite("42");                 // flips the loaded record, saves it in the meeting's write order
//   meetings.request_delete_session("42");          // sets state().dialog; the ui shows it and calls back:
//   meetings.confirm_delete();  /  meetings.close_dialog();
//   meetings.submit_tag();                          // Enter or focus loss in the tag field
//
// Thread rule: UI thread only. Background writes run on the meeting's ordered writer; their results come back
// through a UI task that does nothing once the controller is gone.
#pragma once

#include "app/core/live/window_sessions.h"
#include "app/core/store/persisted_session.h"
#include "app/core/store/sessions.h"
#include "app/core/store/tags.h"
#include "app/core/view_model/session.h"
#include "app/core/windows/main/list/session_list_controller.h"
#include "base/log_sink.h"
#include "base/result.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvet {

// A dialog the controller asks the ui to show.
struct MeetingDialog {
    enum class Kind { ConfirmDelete, DeleteRefused };
    Kind kind = Kind::ConfirmDelete;
    std::string session_id;
    std::string title;
    std::string body;
    std::string confirm;  // the only button of a refusal
    std::string cancel;   // empty for a refusal
    friend bool operator==(const MeetingDialog&, const MeetingDialog&) = default;
};

// The recording meeting as the tag edits see it: its id and the live session's own tag list.
struct LiveMeetingTags {
    std::string id;
    const std::vector<std::string>* tags = nullptr;
};

// The window fields the meeting management reads and writes.
// The meeting list itself (records, rows, selection, tag library) is the session list's.
struct MeetingsState {
    std::string tag_field_text;
    std::string tag_field_placeholder;  // translated when the window is built
    bool tag_field_open = false;
    std::optional<MeetingDialog> dialog;
};

// What the meeting management needs from the rest of the window and the store.
struct MeetingsServices {
    // Runs `job` in the meeting's write order (favourites, tag saves, title saves).
    std::function<void(const std::string& session_id, std::move_only_function<void()> job)> run_write;
    db::SessionEditor edit_session;
    std::function<Result<Ok>(std::string_view session_id, const std::vector<PersistedTag>&)> save_session_tags;
    std::function<Result<std::vector<PersistedTag>>(std::string_view session_id)> load_session_tags;
    std::function<Result<std::string>(std::string_view session_id)> get_search_text;
    std::function<Result<std::vector<std::pair<std::string, std::uint32_t>>>()> load_tag_library;
    // The user's deletion: rows and every audio folder, the Documents one included.
    std::function<Result<Ok>(std::string_view session_id)> delete_session;
    std::function<void(std::string_view session_id, std::string_view title, std::string_view date)> sync_audio_dir;
    // Window seams owned by other areas.
    std::function<void(const std::string& session_id)> remove_cached_audio;
    std::function<void(const std::string& session_id)> cancel_extraction;
    // Closes the full-record view and drops its player.
    std::function<void()> close_full_record;
    std::function<void(const std::string& session_id)> select_row;
    // No row left: the window's view of nothing stored.
    std::function<void()> show_latest_saved;
    // The meeting that records now, none while none does.
    std::function<std::optional<LiveMeetingTags>()> live_meeting;
    // Whether a meeting's recording is still being closed after it ended.
    std::function<bool(std::string_view session_id)> recording_finishing;
    std::function<void()> persist_live_snapshot;
    // The live meeting's tags become these.
    std::function<void(std::vector<std::string>)> retag_live_meeting;
    // A deletion drops a resume that waits for the recording meeting to end.
    std::function<void()> clear_pending_resume;
    std::function<void()> reload_speaker_names;
    std::function<void()> refresh_search_hits;
    std::function<void(std::string text)> notify_error;
    // The assistant panel closes at once, the list as it was before it opened; its conversation starts afresh.
    std::function<void()> close_assistant;
    std::function<void()> reset_chat;
    std::function<void()> redraw;

    // The store's operations and the process-wide write order; `window` supplies the window seams.
    static MeetingsServices standard(MeetingsServices window);
};

class MeetingsController {
public:
    // `list` changes the listed meetings and `viewed` holds the viewed meeting; both outlive the controller.
    MeetingsController(SessionListController& list, WindowSessions& viewed, MeetingsServices services,
                       LogSink* log = nullptr);
    ~MeetingsController();
    MeetingsController(const MeetingsController&) = delete;
    MeetingsController& operator=(const MeetingsController&) = delete;

    const MeetingsState& state() const;

    void toggle_favorite(const std::string& session_id);

    // Opens the confirmation, or the refusal for the meeting being recorded or finished; nothing while a dialog is
    // open or for an empty id.
    void request_delete_session(const std::string& session_id);
    // The confirmation's delete button: deletes and repairs the window, then closes the dialog.
    void confirm_delete();
    // Cancel, or the refusal's only button.
    void close_dialog();

    // Whether the meeting's files are in use: the live meeting, or one whose recording is still being finished.
    bool meeting_busy(std::string_view session_id) const;
    // Renames the meeting's Documents folder for its title and date unless the meeting is busy.
    void sync_audio_dir_if_idle(std::string_view session_id, std::string_view title, std::string_view date);

    // Runs `write` in the meeting's write order, then re-reads its stored search text into the loaded record and
    // reloads speaker names and search hits. The text arrives even when the write failed (it logs its own failure).
    void write_then_sync_search_text(const std::string& session_id, std::move_only_function<void()> write);
    void apply_synced_search_text(const std::string& session_id, std::string text);

    // Tags of the shown meeting.
    // The tag field's text as the user typed it; the field already shows it.
    // The detail header's tag field: opened empty, closed as it stands; its placeholder follows the language.
    void open_tag_field();
    void close_tag_field();
    void set_tag_field_placeholder(std::string text);
    void set_tag_field_text(std::string text);
    void submit_tag();
    void remove_tag(const std::string& name);
    void adopt_tags_for_viewed(const std::vector<std::string>& names);
    void sync_list_row_tags(const std::string& session_id);

private:
    struct Inner;
    std::shared_ptr<Inner> m_inner;
};

}  // namespace halvet
