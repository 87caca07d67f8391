/*
 * Joins the window's areas: the accessors hand out the controllers held in `m_areas`, and the
 * longer methods carry an action or a reading across several of them. State stays with its area,
 * so the facts for the list, the rail and the frame are gathered anew on each call. The accessors
 * dereference without a check and need their area to be built, whereas the preferences service,
 * the settings windows, the occlusion watch and the toast sink are tested before use.
 */
#include "app/core/windows/main_window.h"

#include "app/core/i18n/i18n.h"
#include "app/core/store/audio_dirs.h"
#include "app/core/support/logging.h"
#include "app/core/windows/main/detail/viewed_mode.h"
#include "app/core/windows/main/frame/rail.h"
#include "app/core/windows/main/llm_key.h"
#include "app/core/windows/main/mock.h"
#include "app/core/windows/main_window_areas.h"

#include <utility>

namespace halvet {

namespace {

// Borrows the stored sessions by pointer instead of copying them, so the result is meant for
// immediate use, before the list changes.
windows::main::RailFacts rail_facts(const MainWindowAreas& areas) {
    const SessionListState& list = areas.list->state();
    return {.records = &list.stored_sessions,
            .row_count = list.session_rows.size(),
            .filter = list.rail_filter,
            .search_empty = areas.search->state().text.empty()};
}

}  // namespace

// Defined here, where `MainWindowAreas` is a complete type, so that the members are destroyed with
// its definition in view.
MainWindow::~MainWindow() = default;

windows::main::MainWindowContext& MainWindow::context() {
    return *m_areas->context;
}
windows::main::WindowPort& MainWindow::window_port() {
    return *m_areas->window_port;
}
windows::main::MainWindowState& MainWindow::window_state() {
    return m_areas->state;
}
// These are the preferences the window last applied; the service's own copy, which `check_llm_key`
// and `list_pane` read, can already be newer.
const AppPreferences& MainWindow::prefs() const {
    return m_areas->state.prefs;
}
const GlobalServices& MainWindow::services() const {
    return m_areas->services;
}
entity::Entity& MainWindow::frames() {
    return m_areas->frames;
}
tour::TourController& MainWindow::tour() {
    return *m_areas->tour;
}
const tour::TourController& MainWindow::tour() const {
    return *m_areas->tour;
}
SpeakerRosterController& MainWindow::roster() {
    return *m_areas->roster;
}
QuitGuard& MainWindow::quit_guard() {
    return *m_areas->quit_guard;
}
windows::main::TickController& MainWindow::tick() {
    return *m_areas->tick;
}
windows::main::FullRecordController& MainWindow::full_record() {
    return *m_areas->full_record;
}
SessionIoController& MainWindow::session_io() {
    return *m_areas->session_io;
}
PlaybackController& MainWindow::playback() {
    return *m_areas->playback;
}
PlayerController& MainWindow::player() {
    return *m_areas->player;
}
windows::main::LoginGate& MainWindow::login_gate() {
    return *m_areas->login_gate;
}
windows::main::WarningsController& MainWindow::warnings() {
    return *m_areas->warnings;
}
LiveSessionController& MainWindow::live() {
    return *m_areas->live;
}
WindowSessions& MainWindow::sessions() {
    return *m_areas->sessions;
}
windows::main::ModeController& MainWindow::modes() {
    return *m_areas->modes;
}
windows::main::detail::DetailHeaderController& MainWindow::header() {
    return *m_areas->header;
}
windows::main::LiveViewController& MainWindow::live_view() {
    return *m_areas->live_view;
}
windows::main::SavedViewController& MainWindow::saved_view() {
    return *m_areas->saved_view;
}
windows::hud::HudController& MainWindow::hud() {
    return *m_areas->hud;
}
windows::hud::CaptionWindowController& MainWindow::caption() {
    return *m_areas->caption;
}
SessionListController& MainWindow::list() {
    return *m_areas->list;
}
SearchController& MainWindow::search() {
    return *m_areas->search;
}
MeetingsController& MainWindow::meetings() {
    return *m_areas->meetings;
}
windows::main::FrameController& MainWindow::frame() {
    return *m_areas->frame;
}
windows::WindowCommands& MainWindow::commands() {
    return *m_areas->commands;
}
windows::main::ToolbarController& MainWindow::toolbar() {
    return *m_areas->toolbar;
}
ControlController& MainWindow::control() {
    return *m_areas->control;
}
SpeakerReconciliationController& MainWindow::reconciliation() {
    return *m_areas->reconciliation;
}
summaries::SummaryController& MainWindow::summary() {
    return *m_areas->summary;
}
summaries::LiveBeats& MainWindow::beats() {
    return *m_areas->beats;
}
assistant::ChatController& MainWindow::chat() {
    return *m_areas->chat;
}
SpeakerCorrections& MainWindow::corrections() {
    return *m_areas->corrections;
}

SpeakerReview& MainWindow::speaker_review() {
    return *m_areas->speaker_review;
}

CorrectionMenuActions& MainWindow::correction_actions() {
    return *m_areas->correction_actions;
}

// Takes the preferences from the service when there is one and loads them otherwise, then hands
// the verdict to the live controller. The key lookup is passed as a function, so the check itself
// decides whether to call it.
void MainWindow::check_llm_key() {
    const AppPreferences prefs =
        m_areas->services.prefs ? m_areas->services.prefs->prefs().clone() : preferences::load();
    m_areas->live->set_llm_key_missing(
        halvet::windows::main::llm_key_missing(prefs, halvet::windows::main::stored_llm_key));
}

// The selection moves only after the live controller has accepted the start; a refused start
// returns false and leaves the user on the meeting they were viewing.
bool MainWindow::start_listening(StartSource source) {
    if (!m_areas->live->start_listening(source)) {
        return false;
    }
    show_live_meeting();
    return true;
}

// Does nothing without a live session or while its id is still empty, since there would be no row
// to select.
void MainWindow::show_live_meeting() {
    // Selecting the live meeting's row shows the live view and leaves whatever the previous meeting had open.
    if (const std::optional<Session>& live = m_areas->live->state().live_session; live && !live->id.empty()) {
        m_areas->list->select_row(live->id);
    }
}

// Replaces only the target behind `panels`; the holder itself stays in place, so code that refers
// to it reaches the new prompt.
void MainWindow::set_path_prompt(std::unique_ptr<PathPrompt> prompt) {
    m_areas->panels->target = std::move(prompt);
}

void MainWindow::set_file_revealer(std::unique_ptr<platform::FileRevealer> revealer) {
    m_areas->revealer->target = std::move(revealer);
}

// Passes views into the list's and sessions' own strings, valid for this call only. An empty list
// or no selection becomes an empty id, which spares the callee an optional.
SessionMode MainWindow::viewed_session_mode() {
    const SessionListState& list = m_areas->list->state();
    return detail::viewed_session_mode({
        .live = m_areas->live->state().listening,
        .first_row_id = list.session_rows.empty() ? std::string_view() : list.session_rows.front().id,
        .selected_id = list.selected_id ? std::string_view(*list.selected_id) : std::string_view(),
        .viewed_id = m_areas->sessions->viewed.id,
        .config_mode = m_areas->live->config().mode,
        .records = list.stored_sessions,
    });
}

// Gathers what the pane depends on from the list, the live meeting, the search and the tour, then
// lets the pane produce the result. Header and footer go in as a callback, so the pane chooses
// when they are built.
const ListPane& MainWindow::list_pane() {
    const MainWindowAreas& a = *m_areas;
    const SessionListState& list = a.list->state();
    const LiveSessionState& live = a.live->state();
    const ListBuckets buckets = a.list->visible_buckets();
    const std::string query = a.search->search_query();
    // Without a preferences service the id is 0, which counts as no demo meeting. With the tour
    // running, 42 is passed on as "42"; 0, or a tour that is not running, passes nothing.
    const std::int64_t demo = a.services.prefs ? a.services.prefs->prefs().demo_session_id : 0;
    const bool tour_running = a.tour->running();
    // `buckets` and `query` are locals of this function, so the pointers and views to them end
    // with the call and must not be kept by the pane.
    const ListEntryInputs in{
        .list = &list,
        .buckets = &buckets,
        .search_text = query,
        .hits = &a.search->state().hits,
        .hits_query = a.search->state().hits_query,
        .listening = live.listening,
        .paused = live.paused,
        .live_tags = &live.tags,
        .extracting = [this](const std::string& id) { return summary().extraction_running(id); },
        .tour_demo_id = tour_running && demo > 0 ? std::optional<std::string>(std::to_string(demo)) : std::nullopt,
    };
    // The elapsed time travels apart from the other inputs, as a separate argument.
    return m_areas->list_pane.pane(in, a.live->elapsed(), [&] {
        return std::pair{list::list_header(list.rail_filter, buckets, list.show_completed_todos),
                         list::tag_footer(list.stored_sessions, list.tag_library, live.tags, query)};
    });
}

// Sends each menu action to the controller that owns it, by meeting id. There is no default
// branch, so a compiler with switch warnings on can point out a new action that is not handled
// here.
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
            meetings().toggle_favorite(id);
            break;
        case RowMenuAction::Delete:
            meetings().request_delete_session(id);
            break;
    }
}

// A meeting without an audio folder gets a toast, so the menu action does not end in silence.
void MainWindow::reveal_session_files(const std::string& id) {
    if (auto dir = db::find_session_audio_dir(id)) {
        m_areas->revealer->reveal(*dir);
        return;
    }
    notify_toast(i18n::tr("main.toast.no_files"));
}

windows::main::FrameFacts MainWindow::frame_facts() const {
    const MainWindowAreas& a = *m_areas;
    const SessionListState& list = a.list->state();
    // Null without a preferences service; the chat panel's width then comes from the preferences
    // the window last applied.
    const AppPreferences* prefs = a.services.prefs ? &a.services.prefs->prefs() : nullptr;
    // `live_row_selected` compares the selection with the first row and does not look at
    // `listening`, which is reported beside it; with no selection it is false. The tour's step is
    // tested for a value before it is dereferenced.
    return windows::main::FrameFacts{
        .panels = a.frame->panels(),
        .frame = a.frame->state(),
        .full_record_open = a.full_record->state().full_record_open,
        .listening = a.live->state().listening,
        .row_count = list.session_rows.size(),
        .live_row_selected = !list.session_rows.empty() && list.selected_id == list.session_rows.front().id,
        .viewed_is_sample = mock::is_sample(a.sessions->viewed),
        .tour_shows_sample = a.tour->step().has_value() && tour::targets_saved_view(*a.tour->step()),
        .chat_panel_width = prefs != nullptr ? prefs->chat_panel_width : a.state.prefs.chat_panel_width,
    };
}

// Uses the same facts as `rail_key`, so with unchanged state the items and the key describe the
// same rail.
std::vector<windows::main::RailItem> MainWindow::rail_items() const {
    return windows::main::rail_items(rail_facts(*m_areas));
}

windows::main::RailKey MainWindow::rail_key() const {
    return windows::main::rail_key(rail_facts(*m_areas));
}

// Brings the list into view, applies the filter and empties the search, then notifies once at the
// end, after all three changes are in place.
void MainWindow::rail_select(RailFilter filter) {
    m_areas->frame->show_list();
    m_areas->list->set_rail_filter(filter);
    // Set as code sets the box's text: no edit event, so no hits run for an empty box.
    m_areas->search->put_text({});
    notify();
}

// Does nothing when the window has no settings windows, as does `open_settings_at`.
void MainWindow::open_settings() {
    if (m_areas->settings_windows) {
        windows::main::open_settings(*m_areas->settings_windows);
    }
}

void MainWindow::open_settings_at(std::uint8_t page) {
    if (m_areas->settings_windows) {
        windows::main::open_settings_at(*m_areas->settings_windows, page);
    }
}

// Logging comes first because the text is moved into the sink afterwards. Without a sink the
// message still reaches the log. The text is an argument to "{}", so braces inside it are not read
// as a format.
void MainWindow::notify_toast(std::string text, ToastTone tone) {
    // The log keeps what the user was told.
    if (tone == ToastTone::Error) {
        log::warn("main", "{}", text);
    } else {
        log::info("main", "{}", text);
    }
    if (m_areas->toast_sink) {
        m_areas->toast_sink(tone, std::move(text));
    }
}

// Replaces the earlier sink; an empty function turns toasts off and leaves the log lines.
void MainWindow::set_toast_sink(std::function<void(ToastTone, std::string)> sink) {
    m_areas->toast_sink = std::move(sink);
}

// Without an occlusion watch the window counts as visible, so nothing that depends on visibility
// is held back for lack of a reading.
bool MainWindow::main_visible() const {
    return !m_areas->occlusion || m_areas->occlusion->visibility().main_visible;
}

// The roster knows which speaker is being edited, but the live target comes from the corrections
// window, so the two are joined here.
std::optional<std::pair<std::uint32_t, std::string>> MainWindow::editing_speaker_transcript_row() const {
    return m_areas->roster->editing_speaker_transcript_row(m_areas->corrections_window->live_target());
}

}  // namespace halvet
