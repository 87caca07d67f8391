// The toolbar's view of the main window: its search, panels, list, live meeting, warnings, updater, recording
// guards and preferences.
//
//   WindowToolbar seam({.search = search, .frame = frame, ...});   // by the window's assembly
//   ToolbarController toolbar(seam, {.read_input_devices = ...});
//
// Thread rule: UI thread only; it lives as long as its window.
#pragma once

#include "app/core/entity/entity.h"
#include "app/core/windows/main/toolbar/toolbar_controller.h"
#include "app/core/windows/main_window_fwd.h"

namespace halvet::windows {

struct WindowToolbarPeers {
    SearchController& search;
    main::FrameController& frame;
    SessionListController& list;
    LiveSessionController& live;
    main::WarningsController& warnings;
    const GlobalServices& services;
    QuitGuard& quit_guard;
    WindowCommands& commands;
    main::WindowPort& window_port;
    entity::Entity& window;
};

class WindowToolbar final : public main::ToolbarWindow {
public:
    explicit WindowToolbar(WindowToolbarPeers peers) : m_peers(peers) {}

    SearchController& search() override;
    main::PanelState& panels() override;
    ListBuckets visible_buckets() override;
    void select_row(const std::string& id) override;
    void scroll_list_to_top(std::size_t position) override;
    const LiveSessionState& live() const override;
    std::chrono::nanoseconds elapsed() const override;
    RecordingHealth recording_health() const override;
    const MainConfig& config() const override;
    bool live_row_selected() const override;
    std::vector<WarningBanner> warnings() override;
    bool warn_popover_open() const override;
    void set_warn_popover_open(bool open) override;
    std::optional<UpdateStatus> update_status() const override;
    void install_update() override;
    Result<Ok> relaunch_for_update() override;
    void quit() override;
    void start_new_in_mode(SessionMode mode) override;
    void toggle_pause() override;
    void end_and_save_session() override;
    void set_record_mic_muted(bool muted) override;
    void skip_mic_tts() override;
    PreferencesStore* prefs_store() override;
    void focus_root() override;
    void notify() override;

private:
    WindowToolbarPeers m_peers;
};

}  // namespace halvet::windows
