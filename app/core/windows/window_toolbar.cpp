/*
 * Answers the toolbar's questions and carries out its clicks by passing each to the window area
 * that owns it. State is read from those areas on every call, so no cached copy here needs
 * refreshing. The updater and the application state may be absent from the services, and the
 * methods that use them test for that first.
 */
#include "app/core/windows/window_toolbar.h"

#include "app/core/live/live_session_controller.h"
#include "app/core/search/search_controller.h"
#include "app/core/shell/global_services.h"
#include "app/core/windows/main/frame/frame_controller.h"
#include "app/core/windows/main/list/session_list_controller.h"
#include "app/core/windows/main/warnings.h"
#include "app/core/windows/main/window_port.h"
#include "app/core/windows/quit_guard.h"
#include "app/core/windows/window_commands.h"

namespace halvet::windows {

SearchController& WindowToolbar::search() {
    return m_peers.search;
}

main::PanelState& WindowToolbar::panels() {
    return m_peers.frame.panels();
}

ListBuckets WindowToolbar::visible_buckets() {
    return m_peers.list.visible_buckets();
}

void WindowToolbar::select_row(const std::string& id) {
    m_peers.list.select_row(id);
}

void WindowToolbar::scroll_list_to_top(std::size_t position) {
    m_peers.list.scroll_to_top(position);
}

const LiveSessionState& WindowToolbar::live() const {
    return m_peers.live.state();
}

std::chrono::nanoseconds WindowToolbar::elapsed() const {
    return m_peers.live.elapsed();
}

RecordingHealth WindowToolbar::recording_health() const {
    return m_peers.live.recording_health();
}

const MainConfig& WindowToolbar::config() const {
    return m_peers.live.config();
}

// True when the selection is the first row of `session_rows`. The emptiness test must come first,
// because `front()` on an empty list is undefined.
bool WindowToolbar::live_row_selected() const {
    const SessionListState& list = m_peers.list.state();
    return !list.session_rows.empty() && list.selected_id == list.session_rows.front().id;
}

std::vector<WarningBanner> WindowToolbar::warnings() {
    return m_peers.warnings.warnings();
}

bool WindowToolbar::warn_popover_open() const {
    return m_peers.warnings.popover_open();
}

void WindowToolbar::set_warn_popover_open(bool open) {
    m_peers.warnings.set_warnings_popover_open(open);
}

// Without an updater the result is empty, which the caller can tell apart from any status an
// updater reports.
std::optional<UpdateStatus> WindowToolbar::update_status() const {
    if (!m_peers.services.updater) {
        return std::nullopt;
    }
    return m_peers.services.updater->status();
}

void WindowToolbar::install_update() {
    if (m_peers.services.updater) {
        m_peers.services.updater->install();
    }
}

// Unlike `install_update`, which does nothing without an updater, this reports its absence as an
// error. The new process id is dropped, so the caller learns only whether the start succeeded.
Result<Ok> WindowToolbar::relaunch_for_update() {
    if (!m_peers.services.updater) {
        return std::unexpected("no updater");
    }
    Result<pid_t> started = m_peers.services.updater->relaunch();
    if (!started) {
        return std::unexpected(started.error());
    }
    return Ok{};
}

void WindowToolbar::quit() {
    m_peers.quit_guard.request_quit();
}

// Goes through the commands, not straight to the live controller like pause and save below, so
// that the installed recording guards decide it.
void WindowToolbar::start_new_in_mode(SessionMode mode) {
    m_peers.commands.start_new_in_mode(mode);
}

void WindowToolbar::toggle_pause() {
    m_peers.live.toggle_pause();
}

void WindowToolbar::end_and_save_session() {
    m_peers.live.end_and_save_session();
}

void WindowToolbar::set_record_mic_muted(bool muted) {
    m_peers.live.set_record_mic_muted(muted);
}

void WindowToolbar::skip_mic_tts() {
    if (m_peers.services.app_state) {
        m_peers.services.app_state->skip_mic_tts();
    }
}

// The pointer is borrowed from the services and is null when they hold no store, so the caller
// must check it and must not delete it.
PreferencesStore* WindowToolbar::prefs_store() {
    return m_peers.services.prefs.get();
}

void WindowToolbar::focus_root() {
    m_peers.window_port.focus_root();
}

void WindowToolbar::notify() {
    m_peers.window.notify();
}

}  // namespace halvet::windows
