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
#include "app/core/windows/main/window_context.h"
#include "app/core/windows/main_window.h"

namespace halvet::windows {

void WindowRecordingGuards::start_new_in_mode(SessionMode mode) {
    m_window.modes().start_new_in_mode(mode);
}

void WindowRecordingGuards::start_sign_in() {
    m_window.login_gate().start();
}

WindowCommands::WindowCommands(MainWindow& window)
    : m_window(window), m_guards(std::make_shared<WindowRecordingGuards>(window)) {}

std::optional<EngineError>& WindowCommands::current_error() {
    return m_window.live().state().current_error;
}

std::optional<std::uint64_t> WindowCommands::idle_deadline() const {
    return m_window.live().state().idle_deadline;
}

std::uint64_t WindowCommands::monotonic_ms() const {
    return m_window.context().clock.monotonic_ms();
}

void WindowCommands::idle_end_now() {
    m_window.live().idle_end_now();
}

void WindowCommands::idle_keep_recording() {
    m_window.live().idle_keep_recording();
}

void WindowCommands::open_settings_at(SettingsPage page) {
    m_window.open_settings_at(static_cast<std::uint8_t>(page));
}

void WindowCommands::notify() {
    m_window.notify();
}

std::optional<tour::TourStep> WindowCommands::tour_step() const {
    return m_window.tour().step();
}

std::optional<std::string> WindowCommands::take_demo_request() {
    const std::optional<std::int64_t> id = m_window.tour().take_prepared_demo();
    return id ? std::optional<std::string>(std::to_string(*id)) : std::nullopt;
}

void WindowCommands::drop_demo_row_bounds() {
    m_window.tour().forget_target(tour::TourTarget::OpenDemo);
}

main::PanelState& WindowCommands::panels() {
    return m_window.frame().panels();
}

void WindowCommands::drive_slide() {
    m_window.frame().drive_slide();
}

void WindowCommands::set_rail_filter(RailFilter filter) {
    m_window.list().set_rail_filter(filter);
}

bool WindowCommands::search_has_text() const {
    return !m_window.search().state().text.empty();
}

void WindowCommands::clear_search() {
    m_window.search().clear_search();
}

ListBuckets WindowCommands::visible_buckets() {
    return m_window.list().visible_buckets();
}

void WindowCommands::scroll_list_to_top(std::size_t position) {
    m_window.list().scroll_to_top(position);
}

bool WindowCommands::listening() const {
    return m_window.live().state().listening;
}

void WindowCommands::reload_persisted() {
    m_window.list().reload_persisted();
}

std::optional<std::string> WindowCommands::selected_id() const {
    return m_window.list().state().selected_id;
}

void WindowCommands::open_settings() {
    m_window.open_settings();
}

void WindowCommands::import_session() {
    m_window.session_io().import_session();
}

void WindowCommands::export_session(const std::string& id) {
    m_window.session_io().export_session(id);
}

void WindowCommands::start_listening() {
    // A start that cannot run shows its own banner or error.
    (void)m_window.start_listening();
}

void WindowCommands::end_and_save_session() {
    m_window.live().end_and_save_session();
}

void WindowCommands::toggle_pause() {
    m_window.live().toggle_pause();
}

void WindowCommands::focus_search_box() {
    m_window.search().focus_search();
}

void WindowCommands::toggle_assistant() {
    m_window.toggle_assistant();
}

void WindowCommands::start_tour() {
    m_window.tour().start_tour();
}

void WindowCommands::select_adjacent_session(std::int32_t delta) {
    m_window.list().select_adjacent_session(delta);
}

void WindowCommands::request_delete_session(const std::string& id) {
    m_window.meetings().request_delete_session(id);
}

}  // namespace halvet::windows
