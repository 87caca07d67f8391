/*
 * Turns input on the main window's top row into calls on ToolbarWindow, and gathers the window's
 * current facts for the pure rule functions that decide what the row shows. Handlers that alter
 * what is shown write their state first and call changed() last, so a redraw reads the new values.
 * Popovers opened here go through open_only, and the completions are filtered again on each read
 * because the window can open the warnings by itself. The microphone list takes a longer path: a
 * worker reads it and posts the answer back, numbered so that a late answer can be told from the
 * current one.
 */
#include "app/core/windows/main/toolbar/toolbar_controller.h"

#include "app/core/audio/activity.h"
#include "app/core/entity/ui_executor.h"
#include "app/core/services/analytics.h"
#include "app/core/windows/main/toolbar/toolbar_popovers.h"
#include "base/log_sink.h"
#include "base/rt/runtime.h"

#include <algorithm>
#include <utility>

namespace halvet::windows::main {

namespace {

constexpr std::string_view kLogTarget = "toolbar";

// The completions as the box shows them: none while another popover is open.
std::optional<SearchSuggestions> shown_suggestions(ToolbarWindow& window, const ToolbarState& state) {
    std::optional<SearchSuggestions> menu = window.search().search_suggestions();
    // The flags have three owners (the search controller, the window and ToolbarState), so they
    // are collected anew on each call instead of being cached.
    const ToolbarPopovers open{.completions = menu.has_value(),
                               .warnings = window.warn_popover_open(),
                               .new_meeting_menu = state.new_meeting_menu_open,
                               .mic_source = state.mic_source_open};
    return completions_shown(open) ? std::move(menu) : std::nullopt;
}

// Opening one popover closes the others; the completions stay closed until the text changes.
void open_only(ToolbarPopover which, ToolbarWindow& window, ToolbarState& state) {
    // For the two menus kept in ToolbarState this also sets the flag of the one being opened. For
    // Warnings it only closes the others; set_warn_popover_open must still set the window's flag
    // afterwards.
    const ToolbarPopovers open = opened(which);
    if (!open.completions) {
        window.search().dismiss_suggestions();
    }
    if (!open.warnings && window.warn_popover_open()) {
        window.set_warn_popover_open(false);
    }
    // Both flags are copied from the same result, so opening MicSource gives new_meeting_menu_open
    // = false and mic_source_open = true in one step.
    state.new_meeting_menu_open = open.new_meeting_menu;
    state.mic_source_open = open.mic_source;
}

PresenterInstants read_presenter_instants() {
    const ActivityWindows& windows = audio_output::activity();
    // Relaxed loads make each value whole but give no order between them, so the three deadlines
    // need not belong to one moment. The clock is read first.
    return {.now_ms = audio_output::now_ms(),
            .tts_playing_until_ms = windows.self_tts_audible_until_ms.load(std::memory_order_relaxed),
            .voice_until_ms = windows.presenter_speaking_until_ms.load(std::memory_order_relaxed),
            .hold_until_ms = windows.hold_waiting_until_ms.load(std::memory_order_relaxed)};
}

}  // namespace

// Only presenter_instants and track get defaults here, so later code calls them without a check.
// read_input_devices may stay empty and runtime may stay null; read_input_devices() handles both.
ToolbarController::ToolbarController(ToolbarWindow& window, ToolbarServices services, QObject* parent)
    : entity::Entity(parent), m_window(window), m_services(std::move(services)) {
    if (!m_services.presenter_instants) {
        m_services.presenter_instants = read_presenter_instants;
    }
    if (!m_services.track) {
        m_services.track = [](std::string_view event) { analytics::track(std::string(event), {}); };
    }
}

ToolbarController::~ToolbarController() = default;

// Call this after the state is written: it notifies this entity first and then the window.
void ToolbarController::changed() {
    notify();
    m_window.notify();
}

// ---- What the row shows

std::vector<WarningBanner> ToolbarController::toolbar_warnings() {
    std::vector<WarningBanner> banners = m_window.warnings();
    std::erase_if(banners, [](const WarningBanner& banner) { return banner.kept_out_of_toolbar; });
    return banners;
}

// Empty in two cases: the window has no update status, or the status is one that update_pill gives
// no pill for.
std::optional<UpdatePill> ToolbarController::update() {
    const std::optional<UpdateStatus> status = m_window.update_status();
    return status ? update_pill(*status) : std::nullopt;
}

// The warning count and the pill flag come from the same methods that supply their contents, so
// the layout reserves no place for a banner or pill those methods leave out.
ToolbarLayout ToolbarController::layout() {
    const LiveSessionState& live = m_window.live();
    return toolbar_layout({.list_shown = m_window.panels().list_shown,
                           .listening = live.listening,
                           .paused = live.paused,
                           .live_row_selected = m_window.live_row_selected(),
                           .toolbar_warnings = toolbar_warnings().size(),
                           .update_pill = update().has_value()});
}

RecordingPill ToolbarController::recording_pill() {
    const LiveSessionState& live = m_window.live();
    const ChannelKind primary = primary_channel(m_window.config().mode);
    // The main:: qualifier is needed: inside the class the member of the same name hides the free
    // function. mic_state() does the same.
    return main::recording_pill({.paused = live.paused,
                                 .health = m_window.recording_health(),
                                 .elapsed = m_window.elapsed(),
                                 .primary_reconnect = live.reconnect[channel_index(primary)],
                                 .primary_level = live.input_level});
}

MicState ToolbarController::mic_state() {
    const LiveSessionState& live = m_window.live();
    return main::mic_state({.muted = live.record_mic_muted,
                            .listening = live.listening,
                            .paused = live.paused,
                            .mode = m_window.config().mode,
                            .instants = m_services.presenter_instants()});
}

float ToolbarController::mic_level() const {
    return m_window.live().mic_level;
}

// With no list yet, an empty one is passed on, so a read still running and a read that found no
// device give the same rows.
std::vector<MicSourceRow> ToolbarController::mic_rows() const {
    static const std::vector<DeviceListing> kNone;
    return mic_popover_rows(m_window.config().input_device, m_state.input_devices.value_or(kNone));
}

// ---- The search box

SearchKeyAction ToolbarController::search_key(SearchKey key, bool modified) {
    SearchController& search = m_window.search();
    // The filtered completions are used, not the search controller's own. With the warnings open
    // the count is 0, so Enter commits instead of applying a row the user can't see.
    const std::optional<SearchSuggestions> menu = shown_suggestions(m_window, m_state);
    const std::size_t count = menu ? menu->names.size() : 0;
    const SearchKeyAction action = search_key_action(
        {.key = key, .modified = modified, .suggestions = count, .text_blank = search.search_query().empty()});
    const SearchState& state = search.state();
    switch (action) {
        case SearchKeyAction::HighlightUp:
        case SearchKeyAction::HighlightDown:
            search.highlight_suggestion(moved_highlight(state.suggest_index, count, action));
            changed();
            break;
        case SearchKeyAction::ApplySuggestion:
            // The menu holds a value here because ApplySuggestion is returned only for a count
            // above 0. The stored index may lie past a list that has shrunk, so it is clamped:
            // index 5 with 3 names applies names[2].
            search.apply_search_suggestion(menu->sign, menu->names[shown_highlight(state.suggest_index, count)]);
            changed();
            break;
        case SearchKeyAction::DismissSuggestions:
            dismiss_suggestions();
            break;
        case SearchKeyAction::Commit:
            commit();
            break;
        case SearchKeyAction::ClearSearch:
            search.clear_search();
            changed();
            break;
        case SearchKeyAction::FocusRoot:
            m_window.focus_root();
            break;
        // Nothing has changed yet, so there is no notification; the caller acts on the returned
        // value.
        case SearchKeyAction::CaretToStart:
        case SearchKeyAction::CaretToEnd:
        case SearchKeyAction::Pass:
            break;
    }
    return action;
}

void ToolbarController::commit() {
    m_services.track("search_commit");
    m_window.focus_root();
    // With no visible row the selection and the scroll position stay as they are, but the event
    // has been tracked and the focus has moved.
    if (const std::optional<CommitTarget> target = commit_target(m_window.visible_buckets())) {
        m_window.select_row(target->id);
        m_window.scroll_list_to_top(target->position);
    }
    changed();
}

void ToolbarController::apply_suggestion(std::size_t row) {
    SearchController& search = m_window.search();
    const std::optional<SearchSuggestions> menu = shown_suggestions(m_window, m_state);
    // The completions are read again here, so a row number taken from an earlier drawing can be
    // out of range or the menu gone; such a call does nothing.
    if (!menu || row >= menu->names.size()) {
        return;
    }
    search.apply_search_suggestion(menu->sign, menu->names[row]);
    changed();
}

void ToolbarController::dismiss_suggestions() {
    m_window.search().dismiss_suggestions();
    changed();
}

// ---- Warnings, new meeting, update

void ToolbarController::set_warn_popover_open(bool open) {
    // An unchanged value causes no notification. When opening, the other popovers are closed
    // before the flag is set, so the single notification covers both changes.
    if (m_window.warn_popover_open() != open) {
        if (open) {
            open_only(ToolbarPopover::Warnings, m_window, m_state);
        }
        m_window.set_warn_popover_open(open);
        changed();
    }
}

void ToolbarController::toggle_new_meeting_menu() {
    if (m_state.new_meeting_menu_open) {
        m_state.new_meeting_menu_open = false;
    } else {
        // open_only also sets new_meeting_menu_open, so only the closing branch writes the flag
        // itself.
        open_only(ToolbarPopover::NewMeetingMenu, m_window, m_state);
    }
    changed();
}

void ToolbarController::close_new_meeting_menu() {
    if (m_state.new_meeting_menu_open) {
        m_state.new_meeting_menu_open = false;
        changed();
    }
}

void ToolbarController::choose_mode(SessionMode mode) {
    // Cleared before the start, so the menu is already closed in the state whatever the window
    // does in start_new_in_mode.
    m_state.new_meeting_menu_open = false;
    m_window.start_new_in_mode(mode);
    changed();
}

void ToolbarController::install_update() {
    m_window.install_update();
    changed();
}

void ToolbarController::restart_to_update() {
    // The order matters: quitting first would leave no running app if the launch failed.
    if (Result<Ok> started = m_window.relaunch_for_update(); !started) {
        log::error(kLogTarget, "restart to update failed: {}", started.error());
        return;
    }
    m_window.quit();
}

// ---- Recording controls

void ToolbarController::toggle_pause() {
    m_window.toggle_pause();
    changed();
}

void ToolbarController::end_meeting() {
    m_window.end_and_save_session();
    changed();
}

void ToolbarController::toggle_mute() {
    m_window.set_record_mic_muted(!m_window.live().record_mic_muted);
    changed();
}

void ToolbarController::skip_tts() {
    m_window.skip_mic_tts();
    changed();
}

void ToolbarController::set_mic_source_open(bool open) {
    if (open == m_state.mic_source_open) {
        return;
    }
    if (open) {
        open_only(ToolbarPopover::MicSource, m_window, m_state);
    } else {
        m_state.mic_source_open = false;
    }
    // Runs before changed(), because it clears the old list; the redraw then can't show
    // microphones from the previous opening.
    if (open) {
        read_input_devices();
    }
    changed();
}

void ToolbarController::read_input_devices() {
    m_state.input_devices.reset();
    // Numbers this read. If the popover is opened twice, reads 1 and 2 run; when 1 answers last,
    // it finds the counter at 2 and is dropped.
    const std::uint64_t read = ++m_device_reads;
    if (!m_services.read_input_devices) {
        // An empty list, unlike no list, means the read has finished.
        m_state.input_devices.emplace();
        return;
    }
    rt::Runtime& runtime = m_services.runtime != nullptr ? *m_services.runtime : rt::shared();
    // The worker gets a copy of the reader and this weak pointer, never `this`, so the controller
    // may be destroyed while the devices are being listed.
    std::weak_ptr<ToolbarController*> weak = m_self;
    (void)runtime.spawn_blocking([list = m_services.read_input_devices, weak, read] {
        std::vector<DeviceListing> devices = list();
        (void)entity::post([weak, read, devices = std::move(devices)]() mutable {
            // The shared pointer owns only a cell holding the controller's address and doesn't
            // keep the controller alive. A successful lock therefore proves something only on the
            // UI thread, where the controller is also destroyed.
            const std::shared_ptr<ToolbarController*> self = weak.lock();
            // Only the newest read lands: an older one may answer after the popover was opened again.
            if (self && read == (*self)->m_device_reads) {
                (*self)->m_state.input_devices = std::move(devices);
                (*self)->changed();
            }
        });
    });
}

void ToolbarController::choose_input_device(const std::optional<std::string>& device) {
    m_state.mic_source_open = false;
    // Picking the current device again closes the popover without a write to the preferences.
    if (device != m_window.config().input_device) {
        if (PreferencesStore* store = m_window.prefs_store()) {
            store->update([&device](AppPreferences& prefs) { prefs.input_device = device; });
        }
    }
    changed();
}

}  // namespace halvet::windows::main
