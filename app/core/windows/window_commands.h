// The main window as its overlays and its own actions see it: the error and idle prompt of the live meeting, the
// panels, the list, the search and the tour, reached through the window's areas. The recording guards are the
// window's mode rules and sign-in gate; tests put a recorded double in their place.
//
//   WindowCommands commands({.live = live, .tour = tour, ...});   // by the window's assembly, after the areas
//   commands.overlays().press("hv-err-ok");
//   commands.actions().perform(WindowAction::ReplayTour);
//
// Thread rule: UI thread only; it lives as long as its window.
#pragma once

#include "app/core/entity/entity.h"
#include "app/core/windows/main/actions/recording_guards.h"
#include "app/core/windows/main/actions/window_actions.h"
#include "app/core/windows/main/overlay/overlay_controller.h"
#include "app/core/windows/main_window_fwd.h"
#include "base/clock.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

namespace halvet::windows {

// A new meeting goes to the window's mode rules, a sign-in to its sign-in gate.
class WindowRecordingGuards final : public main::RecordingGuards {
public:
    WindowRecordingGuards(main::ModeController& modes, main::LoginGate& login_gate)
        : m_modes(modes), m_login_gate(login_gate) {}
    void start_new_in_mode(SessionMode mode) override;
    void start_sign_in() override;

private:
    main::ModeController& m_modes;
    main::LoginGate& m_login_gate;
};

struct WindowCommandsPeers {
    LiveSessionController& live;
    tour::TourController& tour;
    main::FrameController& frame;
    SessionListController& list;
    SearchController& search;
    SessionIoController& session_io;
    MeetingsController& meetings;
    main::ModeController& modes;
    main::LoginGate& login_gate;
    const clock::Clock& clock;
    // The window's own operations across its areas.
    std::function<bool()> start_listening;
    std::function<void()> toggle_assistant;
    std::function<void()> open_settings;
    std::function<void(std::uint8_t page)> open_settings_at;
    entity::Entity& window;
};

class WindowCommands final : public main::OverlayWindow, public main::ActionWindow {
public:
    explicit WindowCommands(WindowCommandsPeers peers);

    main::OverlayController& overlays() { return m_overlays; }
    main::WindowActions& actions() { return m_actions; }
    void set_recording_guards(std::shared_ptr<main::RecordingGuards> guards) { m_guards = std::move(guards); }

    // ---- OverlayWindow
    const std::optional<EngineError>& current_error() const override;
    std::optional<EngineError> take_current_error() override;
    std::optional<std::uint64_t> idle_deadline() const override;
    std::uint64_t monotonic_ms() const override;
    void idle_end_now() override;
    void idle_keep_recording() override;
    void open_settings_at(SettingsPage page) override;
    void start_sign_in() override { m_guards->start_sign_in(); }
    void notify() override;
    std::optional<tour::TourStep> tour_step() const override;
    std::optional<std::string> take_demo_request() override;
    void drop_demo_row_bounds() override;
    main::PanelState& panels() override;
    void drive_slide() override;
    void set_rail_filter(RailFilter filter) override;
    bool search_has_text() const override;
    void clear_search() override;
    ListBuckets visible_buckets() override;
    void scroll_list_to_top(std::size_t position) override;
    bool listening() const override;
    void reload_persisted() override;

    // ---- ActionWindow
    bool tour_running() const override { return tour_step().has_value(); }
    std::optional<std::string> selected_id() const override;
    void open_settings() override;
    void start_new_in_mode(SessionMode mode) override { m_guards->start_new_in_mode(mode); }
    void import_session() override;
    void export_session(const std::string& id) override;
    void start_listening() override;
    void end_and_save_session() override;
    void toggle_pause() override;
    void focus_search_box() override;
    void toggle_assistant() override;
    void start_tour() override;
    void select_adjacent_session(std::int32_t delta) override;
    void request_delete_session(const std::string& id) override;

private:
    WindowCommandsPeers m_peers;
    std::shared_ptr<main::RecordingGuards> m_guards;
    main::OverlayController m_overlays{*this};
    main::WindowActions m_actions{*this};
};

}  // namespace halvet::windows
