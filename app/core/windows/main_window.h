// UI thread only. The main window's entity: the facade the rest of the application calls. It lives as long as its
// window (the window is its parent). Each area is a controller with its own state; the facade builds them in a fixed
// order, forwards to them in one line each and hands new areas its `context()`.
//
//   auto* main = new MainWindow(window, {.window = port});   // after GlobalServices is set; becomes the ImportTarget
//   if (auto* target = ui::globals::try_get<ImportTarget>()) target->window.update([&](MainWindow& w) { ... });
#pragma once

#include "app/core/assistant/chat_controller.h"
#include "app/core/corrections/speaker_corrections.h"
#include "app/core/entity/entity.h"
#include "app/core/entity/task.h"
#include "app/core/live/audio_control.h"
#include "app/core/live/live_session_controller.h"
#include "app/core/live/window_sessions.h"
#include "app/core/platform/audio_system.h"
#include "app/core/platform/desktop.h"
#include "app/core/reconciliation/speaker_reconciliation.h"
#include "app/core/recording/playback_controller.h"
#include "app/core/recording/player_controller.h"
#include "app/core/search/search_controller.h"
#include "app/core/session_io/session_io_controller.h"
#include "app/core/shell/global_services.h"
#include "app/core/summaries/live_beats.h"
#include "app/core/summaries/summary_controller.h"
#include "app/core/tour/tour_controller.h"
#include "app/core/voiceprint/session.h"
#include "app/core/windows/control_bridge.h"
#include "app/core/windows/hud/caption_window_controller.h"
#include "app/core/windows/hud/hud_controller.h"
#include "app/core/windows/main/corrections_window.h"
#include "app/core/windows/main/detail/header_controller.h"
#include "app/core/windows/main/detail/saved_view_controller.h"
#include "app/core/windows/main/detail/window_header_port.h"
#include "app/core/windows/main/frame/frame_controller.h"
#include "app/core/windows/main/frame/rail.h"
#include "app/core/windows/main/frame/settings_opener.h"
#include "app/core/windows/main/full_record/full_record_controller.h"
#include "app/core/windows/main/list/list_entries.h"
#include "app/core/windows/main/list/list_pane_memo.h"
#include "app/core/windows/main/list/session_list_controller.h"
#include "app/core/windows/main/live_view/live_view_controller.h"
#include "app/core/windows/main/login_gate.h"
#include "app/core/windows/main/meetings.h"
#include "app/core/windows/main/mode_controller.h"
#include "app/core/windows/main/occlusion_watch.h"
#include "app/core/windows/main/tick.h"
#include "app/core/windows/main/toolbar/toolbar_controller.h"
#include "app/core/windows/main/warnings.h"
#include "app/core/windows/main/window_context.h"
#include "app/core/windows/main/window_port.h"
#include "app/core/windows/main/window_start.h"
#include "app/core/windows/quit_guard.h"
#include "app/core/windows/window_commands.h"
#include "app/core/windows/window_toolbar.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace halvet {

class MainWindow;
class SpeakerRosterController;

// The main window that files opened with the application and control commands act on.
struct ImportTarget {
    ui::Weak<MainWindow> window;
};

// What a main window is built on besides GlobalServices; every part has a default.
struct MainWindowPlatform {
    // Answers the default input's volume; none without it.
    std::shared_ptr<platform::AudioSystem> audio_system;
    // The platform window; none: a window without one (never active, counted visible).
    std::shared_ptr<windows::main::WindowPort> window;
    ui::UiClock* ui_clock = nullptr;                  // nullptr: ui::system_ui_clock()
    const clock::Clock* clock = nullptr;              // nullptr: clock::current()
    std::function<Result<db::Connection>()> open_db;  // empty: db::open
    std::optional<app_paths::Environment> env;        // none: the store's environment
    std::function<void()> quit;                       // empty: end_event_loop
    rt::Runtime* runtime = nullptr;                   // the tick's volume reads; nullptr: the shared runtime
    // Raises or builds the settings window; none: a window without one (settings requests do nothing).
    std::shared_ptr<windows::main::SettingsWindows> settings;
    // The sign-in gate's account, secret store and browser; none: the cloud account, the stored secrets, the desktop.
    std::optional<windows::main::LoginGateServices> login;
    // The full-record player's sound server and stream start; none: PlayerServices::standard().
    std::optional<PlayerServices> player;
    // The onboarding tour's work (demo preparation, probe, keys, sign-in, driver); none: TourServices::standard()
    // over GlobalServices, with the window's UI clock and runtime.
    std::optional<tour::TourServices> tour;
};

// How a toast reads: information or an error.
enum class ToastTone { Info, Error };

class MainWindow : public ui::Entity {
public:
    // Builds the window in its fixed order, never failing (a failed read is logged and left empty): becomes the
    // ImportTarget, prunes ghost speakers, loads the meetings, names and the newest meeting, registers the System and
    // then the Mic channel, checks the text-generation key, hooks the platform window, gives the inputs their
    // placeholders, loads the tag library, focuses the root, subscribes to the secrets, routing, preferences and
    // updater, starts the UI tick, schedules the tour, and last resumes interrupted speaker reconciliations. Reads
    // GlobalServices (required).
    explicit MainWindow(QObject* window, MainWindowPlatform platform = {});
    ~MainWindow() override;

    // What each area is built with.
    windows::main::MainWindowContext& context() { return *m_context; }
    windows::main::WindowPort& window_port() { return *m_window_port; }
    // The window fields no area owns: the applied preferences, activation, the calendar's date.
    windows::main::MainWindowState& window_state() { return m_state; }
    const AppPreferences& prefs() const { return m_state.prefs; }
    // Own-key access without a readable key for the chosen text-generation provider.
    bool llm_key_missing() { return m_live->state().llm_key_missing; }
    // ---- Onboarding tour (TourController): its state, steps and background work
    tour::TourController& tour() { return *m_tour; }
    const tour::TourController& tour() const { return *m_tour; }
    bool tour_at(tour::TourStep step) const { return m_tour && m_tour->at(step); }
    // Starts the tour at its first step (also when one runs); the tour task calls it after construction.
    void start_tour();
    void tour_next() { m_tour->tour_next(); }
    void tour_advance_from(tour::TourStep from) { m_tour->tour_advance_from(from); }
    void finish_tour() { m_tour->finish_tour(); }
    // Recomputes `llm_key_missing` from the store's preferences and the stored keys.
    void check_llm_key();
    // Speakers of the live meeting linked to a person take the person's current name unless the user named them.
    void refresh_person_names();
    // The live meeting's speakers and the names of every meeting's speakers and persons.
    SpeakerRosterController& roster() { return *m_roster; }
    // Quit, the main window's close and the termination signals: a recording meeting is saved first.
    QuitGuard& quit_guard() { return *m_quit_guard; }
    // The UI tick; its fast work can also be run once by hand.
    windows::main::TickController& tick() { return *m_tick; }
    // Notified on every fast tick, when the whole window may not be: what moves on its own (speaking bars, level bars,
    // pulsing dots) redraws from it.
    ui::Entity& frames() { return m_frames; }
    // The full-record list's follow-scroll; the view binds its list (none: the list is not scrolled).
    windows::main::RecordFollow& record_follow() { return m_full_record->state().follow; }
    void set_record_list(windows::main::RecordListPort* list) { m_full_record->set_list(list); }
    // ---- Full-record view (FullRecordController): its state, player bar and speaker filter
    windows::main::FullRecordController& full_record() { return *m_full_record; }
    void open_full_record() { m_full_record->open_full_record(); }
    void close_full_record() { m_full_record->close_full_record(); }
    void fr_play_from(float secs) { m_full_record->fr_play_from(secs); }
    void fr_seek(float secs) { m_full_record->fr_seek(secs); }
    void fr_filter_jump(bool forward) { m_full_record->fr_filter_jump(forward); }

    // Meeting bundles and transcript exports (session_io): requests on the UI thread, work on threads of their own.
    void export_session(const std::string& id) { m_session_io->export_session(id); }
    void export_script(const std::string& id, session_io::ScriptFormat format) {
        m_session_io->export_script(id, format);
    }
    void import_session() { m_session_io->import_session(); }
    void import_session_from_path(const std::string& path) { m_session_io->import_session_from_path(path); }
    std::filesystem::path export_start_dir() const { return m_session_io->export_start_dir(); }
    void remember_export_dir(const std::filesystem::path& path) { m_session_io->remember_export_dir(path); }
    // The ui's save and open panels; until set, every panel answers as cancelled.
    void set_path_prompt(std::unique_ptr<PathPrompt> prompt);
    // Where an exported file is shown; until set, the desktop's file manager, reached at the first reveal.
    void set_file_revealer(std::unique_ptr<platform::FileRevealer> revealer);

    const GlobalServices& services() const { return m_services; }

    // Makes a saved meeting's audio available in the cache; builds the full-record player when it is awaited.
    void ensure_audio_decode(const std::string& id) { m_playback.ensure_audio_decode(id); }
    PlaybackController& playback() { return m_playback; }

    // The full-record player: built from the cache off the UI thread, owned here.
    void build_player_from_cache(const std::string& id) { m_player.build_player_from_cache(id); }
    PlayerController& player() { return m_player; }

    // The disown-identity correction: removes the seeded voiceprint that named the speaker wrongly and returns it
    // for undo; nothing for a speaker that was not seeded.
    std::optional<StashedVoiceprint> delete_offending_voiceprint(const std::string& speaker_id) {
        return voiceprint::delete_offending_voiceprint(speaker_id);
    }

    // ---- Live meeting (LiveSessionController)
    // A started meeting records until it ends; the meeting management refuses to delete it meanwhile.
    bool start_listening();
    // The new-meeting menu and actions, and the meeting header's mode rows (ModeController).
    void start_new_in_mode(SessionMode mode) { m_modes->start_new_in_mode(mode); }
    void switch_mode(SessionMode mode) { m_modes->switch_mode(mode); }
    // ---- Recording guards: the sign-in gate and the warning banners with their popover's actions
    windows::main::LoginGate& login_gate() { return *m_login_gate; }
    windows::main::WarningsController& warnings() { return *m_warnings; }
    void rollback_failed_start(const std::string& session_id, const std::string& message) {
        m_live->rollback_failed_start(session_id, message);
    }
    void surface_recording_advisories() { m_live->surface_recording_advisories(); }
    // Ends the live meeting and saves it (or deletes it when empty); resumes a saved meeting, or parks the request
    // while one is live. Quitting waits for `live().end_work()` to drain.
    void end_and_save_session() { m_live->end_and_save_session(); }
    void reopen_session(const std::string& id) { m_live->reopen_session(id); }
    // The toolbar's pause button and microphone control.
    void toggle_pause() { m_live->toggle_pause(); }
    void set_record_mic_muted(bool muted) { m_live->set_record_mic_muted(muted); }
    LiveSessionController& live() { return *m_live; }
    LiveSessionState& live_state() { return m_live->state(); }
    MainConfig& config() { return m_live->config(); }
    WindowSessions& sessions() { return *m_sessions; }
    // ---- Meeting header (DetailHeaderController): title and tag fields, language and mode popovers, action buttons,
    // resume guard
    windows::main::detail::DetailHeaderController& header() { return *m_header; }
    // ---- Live transcript view (LiveViewController): rows, toolbar, summary strip, the follow of new text
    windows::main::LiveViewController& live_view() { return *m_live_view; }
    void scroll_live_to_bottom() { m_live_view->scroll_live_to_bottom(); }
    // ---- Saved-meeting view (SavedViewController): the stored meeting's centre pane, its quote cursor and scroll
    windows::main::SavedViewController& saved_view() { return *m_saved_view; }
    // The mode of the meeting the centre pane shows.
    SessionMode viewed_session_mode();
    // The shown meeting's speaker attribution as the detail views project it.
    SpeakerConsumerProjection detail_speaker_consumer_projection() const;
    // ---- Caption window (HudController): its captions, display menu and title bar
    windows::hud::HudController& hud() { return *m_hud; }
    void toggle_display_priority() { m_hud->toggle_display_priority(); }
    void set_font_scale(float scale) { m_hud->set_font_scale(scale); }
    // Opens, closes and follows the caption window for the window's state now; runs after every notification.
    void sync_hud() { m_caption->sync(); }
    // Where caption windows open; until set, none does.
    void set_caption_windows(std::shared_ptr<windows::hud::CaptionWindows> windows) {
        m_caption->set_windows(std::move(windows));
    }
    // ---- Session list (SessionListController): the one list of stored meetings every area reads, the selection,
    // filters, calendar, pins and to-dos.
    SessionListController& list() { return *m_list; }
    void select_row(const std::string& id) { m_list->select_row(id); }
    void select_adjacent_session(std::int32_t delta) { m_list->select_adjacent_session(delta); }
    void toggle_pin(const std::string& id) { m_list->toggle_pin(id); }
    void toggle_session_action(const std::string& id, std::size_t index) { m_list->toggle_session_action(id, index); }
    void reload_persisted() { m_list->reload_persisted(); }
    void dedup_sessions() { m_list->dedup_sessions(); }
    void show_latest_saved() { m_list->show_latest_saved(); }
    ListBuckets visible_buckets() { return m_list->visible_buckets(); }
    // The list pane's header, titles and rows, and tag footer, from the window's state now; kept until the next call.
    const ListPane& list_pane();
    // A row menu's item, on the row's meeting whether or not it is the selected one.
    void row_menu_action(const std::string& id, RowMenuAction action);
    // Shows the meeting's audio folder in the file manager, or says that it has none.
    void reveal_session_files(const std::string& id);
    // A listed meeting as the detail views show it, read with `priority`'s turns; none when it is not listed.
    std::optional<ViewedMeeting> load_viewed_meeting(const std::string& id, SegmentationMode priority) const {
        return m_list->load_viewed_meeting(id, priority);
    }
    // The search box, its hits and completions, and the full-record view's jump to a hit.
    SearchController& search() { return m_search; }
    void on_search_edited(std::string text) { m_search.on_search_edited(std::move(text)); }
    std::string search_query() const { return m_search.search_query(); }
    void refresh_search_hits() { m_search.refresh_search_hits(); }
    void clear_search() { m_search.clear_search(); }
    void focus_search() { m_search.focus_search(); }
    std::optional<SearchSuggestions> search_suggestions() const { return m_search.search_suggestions(); }
    void apply_search_suggestion(char sign, std::string_view name) { m_search.apply_search_suggestion(sign, name); }
    void fr_show_search_hit() { m_search.fr_show_search_hit(); }
    // Meeting management: favourites, deletion and its dialogs (`meetings().state().dialog`, shown by the ui),
    // tags; the live meeting's tags are the live session's.
    MeetingsController& meetings() { return m_meetings; }
    // ---- Frame (FrameController): the sliding panels, the assistant's width, the bounds, the rail, settings, toasts
    windows::main::FrameController& frame() { return *m_frame; }
    // Slides the list and assistant panels to their targets (`frame().panels()`).
    void drive_slide() { m_frame->drive_slide(); }
    // The window's frame as "main_window_bounds" when it is a normal window and the frame changed.
    void save_main_window_bounds() { m_frame->persist_main_window_bounds(); }
    // What the frame is drawn from, and the rail's items.
    windows::main::FrameFacts frame_facts() const;
    std::vector<windows::main::RailItem> rail_items() const;
    // What the rail's items are made of, cheaper to compare than the items.
    windows::main::RailKey rail_key() const;
    // A rail item's click: the list slides in with the filter and the search box empties.
    void rail_select(RailFilter filter);
    // The assistant opens (with the selected meeting's threads, pinned to the end for the next layouts, the tour moved
    // on at its chat step) or closes, with a slide.
    void toggle_assistant();
    void open_settings();
    void open_settings_at(std::uint8_t page);
    // Shows a toast in the window's root, and logs it.
    void notify_toast(std::string text, ToastTone tone = ToastTone::Info);
    void set_toast_sink(std::function<void(ToastTone, std::string)> sink) { m_toast_sink = std::move(sink); }
    // Whether the window can be seen while a meeting records, sampled from the platform window; true until one starts.
    bool main_visible() const { return !m_occlusion || m_occlusion->visibility().main_visible; }
    // ---- Overlays and the window's own actions and keys (WindowCommands)
    windows::main::OverlayController& overlays() { return m_commands->overlays(); }
    windows::main::WindowActions& actions() { return m_commands->actions(); }
    windows::WindowCommands& commands() { return *m_commands; }
    // ---- Toolbar (ToolbarController): search keys, the new-meeting menu, the update pill, the recording controls
    windows::main::ToolbarController& toolbar() { return *m_toolbar; }
    // Where new meetings in a mode and the sign-in go; until set, the window's interim guards.
    void set_recording_guards(std::shared_ptr<windows::main::RecordingGuards> guards) {
        m_commands->set_recording_guards(std::move(guards));
    }
    // ---- Control commands (ControlController)
    ControlController& control() { return m_control; }
    ControlOutcome control_start(const std::optional<std::string>& title, const std::optional<std::string>& mode,
                                 bool muted) {
        return m_control.control_start(title, mode, muted);
    }
    ControlOutcome control_stop() { return m_control.control_stop(); }
    ControlOutcome control_status() const { return m_control.control_status(); }
    ControlOutcome control_mic(bool muted) { return m_control.control_mic(muted); }
    ControlOutcome control_title(const std::optional<std::string>& title) { return m_control.control_title(title); }
    ControlOutcome control_continue(const std::optional<std::string>& session_id, bool muted) {
        return m_control.control_continue(session_id, muted);
    }
    ControlOutcome control_speaker_hints(std::vector<HintEvent> events) {
        return m_control.control_speaker_hints(std::move(events));
    }
    bool next_start_from_extension() const { return m_control.next_start_from_extension(); }
    // ---- Meeting hints (MeetHints of the live session): names and run moves from the meeting page's hints
    bool meet_hints_enabled() { return m_live->meet_hints_enabled(); }
    void apply_meet_hints() { m_live->apply_meet_hints(); }
    // ---- Speaker reconciliation (SpeakerReconciliationController): the diarizers' final pass after a save, and
    // what start-up resumes of it (called once by the constructor).
    void spawn_final_session_reconciliation(std::string session_id, const ReconciliationInput& input,
                                            FinalSessionReconciliationCapture capture,
                                            std::shared_ptr<void> running = nullptr) {
        m_reconciliation->spawn_final_session_reconciliation(std::move(session_id), input, std::move(capture),
                                                             std::move(running));
    }
    void apply_final_session_reconciliation(std::string_view session_id, const SpeakerTimelineSnapshot& snapshot) {
        m_reconciliation->apply_final_session_reconciliation(session_id, snapshot);
    }
    void recover_final_session_reconciliations() { m_reconciliation->recover_final_session_reconciliations(); }
    void recover_speaker_alias_backfills() { m_reconciliation->recover_speaker_alias_backfills(); }

    // ---- Meeting summaries (SummaryController): extraction jobs, summary edits, AI suggestions, outside titles
    main::SummaryController& summary() { return *m_summary; }
    void spawn_products_extraction(const std::string& id, main::ExtractInputs inputs) {
        m_summary->spawn_products_extraction(id, std::move(inputs));
    }
    bool extraction_running(const std::string& id) const { return m_summary->extraction_running(id); }
    void cancel_extraction(const std::string& id) { m_summary->cancel_extraction(id); }
    void extract_session_from_db(const std::string& id, const std::string& tldr_instruction) {
        m_summary->extract_session_from_db(id, tldr_instruction);
    }
    void persist_detail_summary() { m_summary->persist_detail_summary(); }
    std::optional<main::AiSuggestions> viewed_ai_suggestions() { return m_summary->viewed_ai_suggestions(); }
    void adopt_suggested_title() { m_summary->adopt_suggested_title(); }
    void adopt_ai_suggestions() { m_summary->adopt_ai_suggestions(); }
    void dismiss_ai_suggestions() { m_summary->dismiss_ai_suggestions(); }
    void apply_external_title(const std::string& title) { m_summary->apply_external_title(title); }
    // ---- Live beats and the title input (LiveBeats, SummaryController)
    void maybe_generate_summary() { m_beats->maybe_generate_summary(); }
    // A beat's answer, for the window it fired with: gist, names, and split proposals that move their runs.
    void apply_summary_outcome(const summarizer::SummaryOutcome& outcome, std::uint32_t window_start,
                               std::uint32_t window_end) {
        m_beats->apply_summary_outcome(outcome, window_start, window_end);
    }
    void begin_title_edit() { m_summary->begin_title_edit(); }
    void submit_title_edit(std::string_view text) { m_summary->submit_title_edit(text); }
    void discard_title_edit() { m_summary->discard_title_edit(); }
    // The assistant's series scope after a title change of the shown meeting; nothing until the chat is wired.
    void set_series_chat_resync(std::function<void()> resync) { m_resync_series_chat = std::move(resync); }
    // The products extraction of a live meeting just saved, with the window's projection of its speakers.
    void spawn_live_products_extraction(ProductsExtractionInput input, const SpeakerMap& speaker_map);
    // ---- Assistant (ChatController)
    ChatController& chat() { return *m_chat; }
    ChatState& chat_state() { return m_chat->state(); }
    void chat_submit() { m_chat->chat_submit(); }
    void chat_ask(const std::string& question) { m_chat->chat_ask(question); }
    void new_thread() { m_chat->new_thread(); }
    void load_threads_for_detail() { m_chat->load_threads_for_detail(); }
    // A citation chip's click: plays its second in the full record of the shown meeting, or of a listed meeting it
    // selects first; nothing for a meeting no longer listed.
    void jump_to_citation(const std::string& session_id, std::uint32_t sec);
    // Every change of the shown meeting's title calls this afterwards.
    void resync_series_chat_after_title_change() { m_chat->resync_series_chat_after_title_change(); }
    // ---- Speaker corrections (SpeakerCorrections) of the live meeting when it is the one on view, else of the viewed
    // saved meeting: renames, run moves and splits. Each redraws the window.
    SpeakerCorrections& corrections() { return *m_corrections; }
    std::optional<std::string> rename_target_id(std::string_view key) const {
        return m_corrections->rename_target_id(key);
    }
    void begin_speaker_rename_scoped(std::string target, bool single, SpeakerRenameAnchor anchor) {
        m_corrections->begin_speaker_rename_scoped(std::move(target), single, anchor);
    }
    void cancel_speaker_rename() { m_corrections->cancel_speaker_rename(); }
    void submit_speaker_rename() { m_corrections->submit_speaker_rename(); }
    std::optional<std::pair<std::uint32_t, std::string>> editing_speaker_transcript_row() const {
        return m_roster->editing_speaker_transcript_row(m_corrections_window->live_target());
    }
    std::optional<std::string> reassign_run_live(std::string_view key, std::int64_t anchor, SegmentationMode primary,
                                                 RunTarget target, bool manual) {
        return m_corrections->reassign_run_live(key, anchor, primary, std::move(target), manual);
    }
    std::optional<std::string> reassign_run_history(std::string_view key, std::int64_t anchor, RunTarget target,
                                                    bool manual, bool persist_speakers) {
        return m_corrections->reassign_run_history(key, anchor, std::move(target), manual, persist_speakers);
    }
    void reset_speaker_display_name(const std::string& key) { m_corrections->reset_speaker_display_name(key); }
    void disown_speaker_identity(const std::string& key) { m_corrections->disown_speaker_identity(key); }
    void undo_manual_speaker_override(std::uint32_t seq) { m_corrections->undo_manual_speaker_override(seq); }
    void persist_live_speaker_overrides() { m_live->persist_live_speaker_overrides(); }
    // ---- Background tail flush (WindowTailFlush over the viewed meeting): an answer for a saved meeting, applied
    // unless another meeting is viewed or a recording runs.
    void apply_tail_flush_outcome(const std::string& session_id, const summarizer::SummaryOutcome& outcome) {
        m_live->apply_tail_flush_outcome(session_id, outcome);
    }

private:
    windows::main::RailFacts rail_facts() const;

    class PanelSeam;
    class RevealSeam;
    class WarningsSeam;
    class ModeSeam;
    class ChatSeam;
    class ListSeam;
    class PrefsSeam;
    class TickSeam;
    class TourSeam;

    // The title, new-tag, search and chat inputs, in that order, through the areas that own them.
    void give_inputs_their_placeholders();
    // Hooks the platform window: close, activation, focus loss; then focuses the root.
    void install_window_handlers();
    // The caption window's open, close and size, fed by the window's state.
    void install_caption_window();
    windows::hud::HudFacts hud_facts() const;
    // Samples on the window's clock whether the platform window can be seen while a meeting records.
    void watch_occlusion();
    // The secrets, routing, preferences and updater subscriptions.
    void subscribe_to_services();
    // The store's preferences against the window's copy: each changed step applied, one redraw.
    void apply_preferences();
    // The window became active: names changed elsewhere are picked up, then it counts as visible.
    void on_activated();
    // The detail view shows a copy of the live meeting and the live row (row 0) is selected.
    void show_live_meeting();
    // The full-record player's share of a fast tick, and the tour's end of its demo playback.
    void player_tick();
    void tour_end_of_playback();

    // What the search reads: the session list and the speaker roster's names.
    SearchWindowView search_view() const;

    ui::UiClock& m_ui_clock;
    const clock::Clock& m_clock;
    std::function<Result<db::Connection>()> m_open_db;
    app_paths::Environment m_env;
    std::shared_ptr<windows::main::WindowPort> m_window_port;
    windows::main::MainWindowState m_state;
    GlobalServices m_services;
    PlaybackController m_playback;
    PlayerController m_player;
    SpeakerRosterController* m_roster = nullptr;  // the live speakers' roster, set once they are built
    std::unique_ptr<ListSeam> m_list_seam;
    std::unique_ptr<SessionListController> m_list;
    std::shared_ptr<WindowSessions> m_sessions;
    std::unique_ptr<windows::main::LoginGate> m_login_gate;
    std::unique_ptr<WarningsSeam> m_warnings_seam;
    std::shared_ptr<windows::main::WarningsController> m_warnings;
    std::unique_ptr<LiveSessionController> m_live;
    std::unique_ptr<windows::main::LiveViewController> m_live_view;
    std::unique_ptr<windows::main::SavedViewWindow> m_saved_view_window;
    std::unique_ptr<windows::main::SavedViewController> m_saved_view;
    std::unique_ptr<windows::hud::HudController> m_hud;
    std::shared_ptr<windows::hud::CaptionWindowController> m_caption;
    std::unique_ptr<ModeSeam> m_mode_seam;
    std::unique_ptr<windows::main::ModeController> m_modes;
    std::unique_ptr<windows::main::detail::WindowHeaderPort> m_header_port;
    std::unique_ptr<windows::main::detail::DetailHeaderController> m_header;
    SearchController m_search;
    ListPaneMemo m_list_pane;
    std::unique_ptr<PanelSeam> m_panels;
    std::unique_ptr<RevealSeam> m_revealer;
    std::unique_ptr<SessionIoController> m_session_io;
    std::function<void(ToastTone, std::string)> m_toast_sink;
    MeetingsController m_meetings;
    std::unique_ptr<windows::main::FullRecordController> m_full_record;
    std::unique_ptr<windows::main::OcclusionWatch> m_occlusion;
    WindowControlHost m_control_host{*this};
    ControlController m_control{m_control_host};
    class SummaryWindowSeam;
    class LiveTitleSeam;
    std::function<void()> m_resync_series_chat;
    std::unique_ptr<SummaryWindowSeam> m_summary_window;
    std::unique_ptr<LiveTitleSeam> m_live_title;
    std::unique_ptr<main::SummaryController> m_summary;
    std::unique_ptr<SpeakerReconciliationController> m_reconciliation;
    std::unique_ptr<ChatSeam> m_chat_window;
    std::unique_ptr<ChatController> m_chat;
    std::unique_ptr<windows::main::WindowCorrections> m_corrections_window;
    std::unique_ptr<SpeakerCorrections> m_corrections;
    std::unique_ptr<main::LiveBeatPort> m_live_beats;
    std::unique_ptr<main::LiveBeats> m_beats;
    std::unique_ptr<windows::main::MainWindowContext> m_context;
    std::shared_ptr<windows::main::SettingsWindows> m_settings_windows;
    std::unique_ptr<windows::main::FrameController> m_frame;
    ui::Task m_tour_start;
    std::shared_ptr<AudioControl> m_audio;
    std::unique_ptr<PrefsSeam> m_prefs_seam;
    std::unique_ptr<QuitGuard> m_quit_guard;
    ui::Entity m_frames;
    std::unique_ptr<TickSeam> m_tick_seam;
    std::unique_ptr<windows::main::TickController> m_tick;
    std::unique_ptr<windows::WindowCommands> m_commands;
    std::unique_ptr<windows::WindowToolbar> m_toolbar_seam;
    std::unique_ptr<windows::main::ToolbarController> m_toolbar;
    std::unique_ptr<TourSeam> m_tour_seam;
    std::unique_ptr<tour::TourController> m_tour;
};

}  // namespace halvet
