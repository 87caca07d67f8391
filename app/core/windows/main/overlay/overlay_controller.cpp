/*
 * Turns dialog button presses into window actions and brings the tour's demo meeting into view in
 * the session list. The controller holds no state besides the window reference: models builds the
 * overlays afresh from the window's current values, press matches the ids which those dialogs
 * carry, and open_demo_step rearranges the panels and the list before it looks up the row.
 */
#include "app/core/windows/main/overlay/overlay_controller.h"

#include "base/log_sink.h"

#include <utility>

namespace halvet::windows::main {

namespace {
constexpr std::string_view kLogTarget = "overlay";
}  // namespace

OverlayController::OverlayController(OverlayWindow& window) : m_window(window) {}

OverlayModels OverlayController::models(WindowSize size) const {
    return overlay_models({.current_error = m_window.current_error(),
                           .idle_deadline = m_window.idle_deadline(),
                           .tour_running = m_window.tour_step().has_value()},
                          m_window.monotonic_ms(), size);
}

void OverlayController::press(std::string_view button_id) {
    if (button_id == kIdleEndNowId) {
        m_window.idle_end_now();
        return;
    }
    if (button_id == kIdleKeepId) {
        m_window.idle_keep_recording();
        return;
    }
    const bool error_button =
        button_id == kErrOkId || button_id == kErrSettingsId || button_id == kErrLoginId || button_id == kErrByoId;
    // A press that arrives after the error has gone does nothing; the check also guards the
    // dereference below.
    if (!error_button || !m_window.current_error()) {
        return;
    }
    // The error is taken out first because its settings page is still needed once the window no
    // longer holds it.
    const EngineError pressed = *m_window.take_current_error();
    m_window.notify();
    // The OK button has no branch, since closing is all it does; a settings press without a page
    // likewise only closes.
    if (button_id == kErrSettingsId && pressed.settings_page) {
        m_window.open_settings_at(*pressed.settings_page);
    } else if (button_id == kErrLoginId) {
        m_window.start_sign_in();
    } else if (button_id == kErrByoId) {
        m_window.open_settings_at(SettingsPage::ModelAccess);
    }
}

void OverlayController::open_demo_step() {
    // Checked before the request is taken, so a request made at another step stays pending.
    if (m_window.tour_step() != tour::TourStep::OpenDemo) {
        return;
    }
    const std::optional<std::string> id = m_window.take_demo_request();
    if (!id) {
        return;
    }
    PanelState& panels = m_window.panels();
    // This may restore a hidden list: if it was closed before the assistant opened, list_shown
    // becomes false here and the next block opens it.
    if (panels.assistant_shown) {
        panels.assistant_shown = false;
        panels.list_shown = panels.list_shown_before_assistant;
        m_window.drive_slide();
        m_window.notify();
    }
    if (!panels.list_shown) {
        panels.list_shown = true;
        m_window.drive_slide();
    }
    // A filter or a search text could keep the demo out of the visible buckets, so both are reset
    // before the row is looked up.
    m_window.set_rail_filter(RailFilter::All);
    if (m_window.search_has_text()) {
        m_window.clear_search();
    }
    m_window.drop_demo_row_bounds();
    if (const std::optional<std::size_t> row = find_demo_row(*id)) {
        m_window.scroll_list_to_top(*row);
    } else {
        log::warn(kLogTarget, "prepared demo session is missing from the normalized list id={}", *id);
    }
    m_window.notify();
}

std::optional<std::size_t> OverlayController::find_demo_row(const std::string& id) {
    if (auto row = list::flat_row_position(m_window.visible_buckets(), id)) {
        return row;
    }
    if (m_window.listening()) {
        return std::nullopt;
    }
    m_window.reload_persisted();
    // The buckets are fetched again because the reload may have changed them; positions from the
    // earlier list would be stale.
    return list::flat_row_position(m_window.visible_buckets(), id);
}

}  // namespace halvet::windows::main
