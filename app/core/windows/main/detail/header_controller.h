// The meeting header's controller: the title and tag fields, the language and mode popovers with their picks, the
// saved meeting's action buttons and the resume guard. The header keeps only what its widgets need besides the
// window's state: the popover flag, the title field's text and the focus, select-all and caret requests.
//
//   DetailHeaderController header(port, {.prefs = store});
//   header.begin_title_edit();           // fills the field; focus on the next turn, select all on the one after
//   header.pick_pair(PairSide::Mine, "ja-JP", codes);
//   header.confirm_resume();             // ends the recording meeting, then resumes the asked one
//
// Thread rule: UI thread only; the focus requests are a UI task that ends without effect once the header is gone.
#pragma once

#include "app/core/entity/entity.h"
#include "app/core/entity/ui_task.h"
#include "app/core/live/main_config_owner.h"
#include "app/core/shell/preferences_store.h"
#include "app/core/tour/tour_state.h"
#include "app/core/view_model/main_config.h"
#include "app/core/view_model/session.h"
#include "app/core/view_model/speaker_map.h"
#include "app/core/windows/main/detail/header_actions.h"
#include "app/core/windows/main/detail/header_rules.h"
#include "app/core/windows/main/detail/header_speakers.h"
#include "app/core/windows/main/list/session_list_state.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace halvet::windows::main::detail {

// A request the widgets honour once: they remember the last number they acted on.
struct FieldRequests {
    std::uint64_t focus = 0;
    std::uint64_t select_all = 0;
    friend bool operator==(const FieldRequests&, const FieldRequests&) = default;
};

struct DetailHeaderState {
    bool header_popover_open = false;
    std::string title_input;
    FieldRequests title_requests;
    FieldRequests tag_requests;
};

// What the header reads and drives in the window; each operation belongs to the area named beside it.
class DetailHeaderPort {
public:
    virtual ~DetailHeaderPort() = default;
    virtual bool listening() const = 0;
    virtual const SessionListState& list() const = 0;
    virtual const Session& viewed() const = 0;
    virtual const std::vector<std::string>& live_tags() const = 0;
    virtual const SpeakerMap& live_speakers() const = 0;
    // The labels the live view's rows show.
    virtual std::set<std::string> live_row_speakers() const = 0;
    // The mode of the meeting shown: the configured one for the live meeting, else the stored one.
    virtual SessionMode viewed_session_mode() const = 0;
    virtual MainConfigOwner& configs() = 0;
    // Summaries: the title edit flag and its commit.
    virtual bool title_editing() const = 0;
    virtual void begin_title_edit() = 0;
    virtual void submit_title_edit(std::string_view text) = 0;
    virtual void discard_title_edit() = 0;
    // Meeting management: the tag field and its commit, the tag delete, the action buttons.
    virtual bool tag_adding() const = 0;
    virtual void open_tag_field() = 0;
    virtual void close_tag_field() = 0;
    virtual void submit_tag() = 0;
    virtual void remove_tag(const std::string& name) = 0;
    virtual void toggle_pin(const std::string& id) = 0;
    virtual void toggle_favorite(const std::string& id) = 0;
    virtual void export_session(const std::string& id) = 0;
    virtual void request_delete_session(const std::string& id) = 0;
    virtual void toggle_assistant() = 0;
    // The assistant panel is shown (the full record's assistant button shows it selected).
    virtual bool assistant_shown() const = 0;
    // Modes and the live meeting.
    virtual void switch_mode(SessionMode mode) = 0;
    virtual bool engine_ready() = 0;
    virtual void rearm_mic_channel(std::string_view reason) = 0;
    virtual void apply_live_settings() = 0;
    virtual void start_face_worker() = 0;
    // A resume that waits for the recording meeting to end; the guard's answer takes it.
    virtual const std::optional<std::string>& pending_resume() const = 0;
    virtual std::optional<std::string> take_pending_resume() = 0;
    virtual void end_and_save_session() = 0;
    virtual void reopen_session(const std::string& id) = 0;
    // The caption window, when it exists, takes the caption layout of the current configuration.
    virtual bool hud_open() const = 0;
    virtual void resize_hud_to_cfg() = 0;
    // The onboarding tour.
    virtual std::optional<tour::TourStep> tour_step() const = 0;
    virtual void tour_next() = 0;
    // Speaker corrections: the inline rename of a chip's speaker (none, or one opened from a transcript row).
    virtual std::optional<std::string> unscoped_rename_key() const = 0;
    virtual void begin_speaker_rename(const std::string& key) = 0;
    virtual void end_speaker_rename() = 0;
    virtual void notify() = 0;
};

// Everything the header draws in one frame.
struct HeaderFrame {
    bool live = false;
    std::string title;
    TitleType title_type;
    HeaderChip chip;
    SessionMode mode = SessionMode::Translate;
    LangPair codes;
    std::vector<std::string> tags;
    std::vector<SpeakerChip> speakers;
    std::vector<ActionButton> actions;      // saved meetings only
    std::optional<std::string> guard_body;  // saved meetings while a resume waits for its confirmation
    std::optional<std::string> rename_key;  // the chip whose name is edited in place
};

struct DetailHeaderServices {
    std::shared_ptr<PreferencesStore> prefs;  // none: record-only targets stay in the window only
};

class DetailHeaderController : public entity::Entity {
public:
    DetailHeaderController(DetailHeaderPort& port, DetailHeaderServices services, QObject* parent = nullptr);

    const DetailHeaderState& state() const { return m_state; }

    // What the header shows; `live` when the live view is drawn below it.
    HeaderFrame frame(bool live);

    // ---- Title: a double click edits; Enter commits; Escape and focus loss end without saving.
    void begin_title_edit();
    // The field's text as the user typed it; the field already shows it.
    void set_title_input(std::string text);
    void title_enter();
    void title_escape();
    void title_focus_lost();

    // ---- Tags: the add-tag control opens an empty focused field; Enter and focus loss commit; Escape closes.
    void open_tag_field();
    void tag_commit();
    void tag_escape();
    void delete_tag(const std::string& name);

    // ---- Popovers: one flag for the language popover and the mode popover.
    void set_popover_open(bool open);
    // The mode chip's click while live.
    void toggle_mode_popover();
    // The mode catcher's click.
    void close_header_popover();
    void to_record_only();
    void to_translate();
    void toggle_record_lang(std::string_view code);
    void pick_engine(ProviderKind kind);
    void pick_pair(PairSide side, std::string_view code, const LangPair& shown);

    // ---- Saved meeting: action buttons and the resume guard.
    // The full record's action row: the header's four buttons and the assistant.
    std::vector<ActionButton> record_actions() const;
    void press_action(ActionKind kind);
    void confirm_resume();
    void cancel_resume();

    // ---- Speaker chips: a double click starts an unscoped rename.
    void speaker_double_click(const std::string& key);
    void speaker_rename_escape();

    // Asks the window to draw again.
    void redraw();

private:
    void request_focus(FieldRequests& requests, bool then_select_all);
    // The field takes the focus on the next turn (once the widget exists) and, when asked, selects all on the one
    // after.
    static entity::Task focus_field(entity::Weak<DetailHeaderController> weak, FieldRequests DetailHeaderState::*field,
                                    bool then_select_all);
    std::vector<ActionButton> saved_actions(bool with_assistant) const;

    DetailHeaderPort& m_port;
    DetailHeaderServices m_services;
    DetailHeaderState m_state;
    entity::Task m_focus_task;
};

}  // namespace halvet::windows::main::detail
