// UI thread only. The main window's entity: what the rest of the application reaches the window's areas through. It
// lives as long as its window (the window is its parent) and becomes the ImportTarget. Each area is a controller with
// its own state; the areas are built and wired once, in main_window_assembly.cpp; this header only names them.
//
//   auto* main = new MainWindow(window, {.window = port});   // main_window_platform.h; after GlobalServices is set
//   main->list().select_row(id);                               // an area: include its own header
//   if (auto* target = entity::globals::try_get<ImportTarget>()) target->window.update([&](MainWindow& w) { ... });
#pragma once

#include "app/core/entity/entity.h"
#include "app/core/windows/main_window_fwd.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace halvet {

class MainWindow;

// The main window that files opened with the application and control commands act on.
struct ImportTarget {
    entity::Weak<MainWindow> window;
};

class MainWindow : public entity::Entity {
public:
    // Builds every area (main_window_assembly.cpp): never fails, a failed read is logged and left empty. Reads
    // GlobalServices (required); every part of `platform` has a default.
    explicit MainWindow(QObject* window);
    MainWindow(QObject* window, MainWindowPlatform platform);
    ~MainWindow() override;

    // ---- What the areas share: their context, the platform window, the fields no area owns, the services
    windows::main::MainWindowContext& context();
    windows::main::WindowPort& window_port();
    windows::main::MainWindowState& window_state();
    const AppPreferences& prefs() const;
    const GlobalServices& services() const;
    // Notified on every fast tick, when the whole window may not be: what moves on its own redraws from it.
    entity::Entity& frames();

    // ---- The areas
    tour::TourController& tour();
    const tour::TourController& tour() const;
    SpeakerRosterController& roster();
    QuitGuard& quit_guard();
    windows::main::TickController& tick();
    windows::main::FullRecordController& full_record();
    SessionIoController& session_io();
    PlaybackController& playback();
    PlayerController& player();
    windows::main::LoginGate& login_gate();
    windows::main::WarningsController& warnings();
    LiveSessionController& live();
    WindowSessions& sessions();
    windows::main::ModeController& modes();
    windows::main::detail::DetailHeaderController& header();
    windows::main::LiveViewController& live_view();
    windows::main::SavedViewController& saved_view();
    windows::hud::HudController& hud();
    windows::hud::CaptionWindowController& caption();
    SessionListController& list();
    SearchController& search();
    MeetingsController& meetings();
    windows::main::FrameController& frame();
    windows::WindowCommands& commands();
    windows::main::ToolbarController& toolbar();
    ControlController& control();
    SpeakerReconciliationController& reconciliation();
    summaries::SummaryController& summary();
    summaries::LiveBeats& beats();
    assistant::ChatController& chat();
    SpeakerCorrections& corrections();
    // The review banner's corrections and the correction menu's actions.
    SpeakerReview& speaker_review();
    CorrectionMenuActions& correction_actions();

    // ---- What the window does across its areas
    // Recomputes `llm_key_missing` from the store's preferences and the stored keys.
    void check_llm_key();
    // Every start (toolbar, menu, key, control server) shows the meeting it started.
    bool start_listening(StartSource source);
    // The live meeting's row is selected, so the detail shows it.
    void show_live_meeting();
    // The ui's save and open panels, and where an exported file is shown; until set: cancelled, the file manager.
    void set_path_prompt(std::unique_ptr<PathPrompt> prompt);
    void set_file_revealer(std::unique_ptr<platform::FileRevealer> revealer);
    // The mode of the meeting the centre pane shows.
    SessionMode viewed_session_mode();
    // The list pane from the window's state now; kept until the next call.
    const ListPane& list_pane();
    // A row menu's item, on the row's meeting whether or not it is the selected one.
    void row_menu_action(const std::string& id, RowMenuAction action);
    // Shows the meeting's audio folder in the file manager, or says that it has none.
    void reveal_session_files(const std::string& id);
    // What the frame is drawn from; the rail's items and what they are made of (cheaper to compare).
    windows::main::FrameFacts frame_facts() const;
    std::vector<windows::main::RailItem> rail_items() const;
    windows::main::RailKey rail_key() const;
    // A rail item's click: the list slides in with the filter and the search box empties.
    void rail_select(RailFilter filter);
    // The assistant opens (threads loaded, pinned to the end, the tour moved on) or closes, with a slide.
    void toggle_assistant();
    void open_settings();
    void open_settings_at(std::uint8_t page);
    // Shows a toast in the window's root, and logs it.
    void notify_toast(std::string text, ToastTone tone = ToastTone::Info);
    void set_toast_sink(std::function<void(ToastTone, std::string)> sink);
    // Whether the window can be seen while a meeting records; true until one starts.
    bool main_visible() const;
    // A citation chip's click: plays its second in the full record of the shown meeting, or of a listed meeting it
    // selects first; nothing for a meeting no longer listed.
    void jump_to_citation(const std::string& session_id, std::uint32_t sec);
    // The transcript row whose speaker is being renamed, on the view the corrections act on.
    std::optional<std::pair<std::uint32_t, std::string>> editing_speaker_transcript_row() const;

private:
    std::unique_ptr<MainWindowAreas> m_areas;
};

}  // namespace halvet
