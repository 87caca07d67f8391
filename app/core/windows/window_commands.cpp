/*
 * Forwards what the overlays and window actions ask for to the window area that owns it, keeping
 * no meeting, list or search state of its own. Reads go to the areas' state at the time of the
 * call, and operations that span several areas go through callbacks supplied in the peers.
 * Starting a new meeting or a sign-in takes a detour through the recording guards, which can be
 * swapped after construction.
 */
#include "app/core/windows/window_commands.h"

#include "app/core/live/live_session_controller.h"
#include "app/core/search/search_controller.h"
#include "app/core/session_io/session_io_controller.h"
#include "app/core/tour/tour_controller.h"
#include "app/core/windows/main/frame/frame_controller.h"
#include "app/core/windows/main/list/session_list_controller.h"
#include "app/core/windows/main/login_gate.h"
#include "app/core/windows/main/meetings.h"
#include "app/core/windows/main/mode_controller.h"

namespace halvet::windows {

// `WindowCommands` gets here only while this object is its installed guard; `set_recording_guards`
// can put another in its place.
void WindowRecordingGuards::start_new_in_mode(SessionMode mode) {
    m_modes.start_new_in_mode(mode);
}

void WindowRecordingGuards::start_sign_in() {
    m_login_gate.start();
}

// The guards are built from `m_peers`, because `peers` has been moved from by then. This relies on
// `m_peers` being declared before `m_guards`, as members initialise in declaration order; the
// overlay controller and the actions come last and receive `*this`.
WindowCommands::WindowCommands(WindowCommandsPeers peers)
    : m_peers(std::move(peers)), m_guards(std::make_shared<WindowRecordingGuards>(m_peers.modes, m_peers.login_gate)) {}

// Hands out a reference into the live controller's state, so a caller that needs the error after
// that state changes must copy it first.
const std::optional<EngineError>& WindowCommands::current_error() const {
    return m_peers.live.state().current_error;
}

std::optional<EngineError> WindowCommands::take_current_error() {
    return m_peers.live.take_error();
}

std::optional<std::uint64_t> WindowCommands::idle_deadline() const {
    return m_peers.live.state().idle_deadline;
}

std::uint64_t WindowCommands::monotonic_ms() const {
    return m_peers.clock.monotonic_ms();
}

void WindowCommands::idle_end_now() {
    m_peers.live.idle_end_now();
}

void WindowCommands::idle_keep_recording() {
    m_peers.live.idle_keep_recording();
}

void WindowCommands::open_settings_at(SettingsPage page) {
    // The callback takes the page as a plain number, so the enum's values must fit in 8 bits.
    m_peers.open_settings_at(static_cast<std::uint8_t>(page));
}

void WindowCommands::notify() {
    m_peers.window.notify();
}

std::optional<tour::TourStep> WindowCommands::tour_step() const {
    return m_peers.tour.step();
}

std::optional<std::string> WindowCommands::take_demo_request() {
    // The numeric id becomes text, the form in which this interface names sessions: 42 gives "42".
    // With no prepared demo the result is empty.
    const std::optional<std::int64_t> id = m_peers.tour.take_prepared_demo();
    return id ? std::optional<std::string>(std::to_string(*id)) : std::nullopt;
}

void WindowCommands::drop_demo_row_bounds() {
    m_peers.tour.forget_target(tour::TourTarget::OpenDemo);
}

main::PanelState& WindowCommands::panels() {
    return m_peers.frame.panels();
}

void WindowCommands::drive_slide() {
    m_peers.frame.drive_slide();
}

void WindowCommands::set_rail_filter(RailFilter filter) {
    m_peers.list.set_rail_filter(filter);
}

bool WindowCommands::search_has_text() const {
    // Tests the stored text untrimmed, so spaces held there count as text.
    return !m_peers.search.state().text.empty();
}

void WindowCommands::clear_search() {
    m_peers.search.clear_search();
}

ListBuckets WindowCommands::visible_buckets() {
    return m_peers.list.visible_buckets();
}

void WindowCommands::scroll_list_to_top(std::size_t position) {
    m_peers.list.scroll_to_top(position);
}

bool WindowCommands::listening() const {
    return m_peers.live.state().listening;
}

void WindowCommands::reload_persisted() {
    m_peers.list.reload_persisted();
}

std::optional<std::string> WindowCommands::selected_id() const {
    return m_peers.list.state().selected_id;
}

void WindowCommands::open_settings() {
    m_peers.open_settings();
}

void WindowCommands::import_session() {
    m_peers.session_io.import_session();
}

void WindowCommands::export_session(const std::string& id) {
    m_peers.session_io.export_session(id);
}

void WindowCommands::start_listening() {
    // A start that cannot run shows its own banner or error.
    (void)m_peers.start_listening();
}

void WindowCommands::end_and_save_session() {
    m_peers.live.end_and_save_session();
}

void WindowCommands::toggle_pause() {
    m_peers.live.toggle_pause();
}

void WindowCommands::focus_search_box() {
    m_peers.search.focus_search();
}

void WindowCommands::toggle_assistant() {
    m_peers.toggle_assistant();
}

void WindowCommands::start_tour() {
    m_peers.tour.start_tour();
}

void WindowCommands::select_adjacent_session(std::int32_t delta) {
    m_peers.list.select_adjacent_session(delta);
}

void WindowCommands::request_delete_session(const std::string& id) {
    m_peers.meetings.request_delete_session(id);
}

}  // namespace halvet::windows
