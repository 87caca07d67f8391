// The main window's top row: the search box's keys and completions, the warnings trigger, the
// new-meeting menu, the update pill and, while a meeting records, its status pill and microphone capsule. It holds
// only the open flags of its menus and the microphone list last read; everything else is read from the window.
//
//   ToolbarController toolbar(window_seam, {.read_input_devices = [audio] { return list(*audio); }});
//   if (toolbar.search_key(SearchKey::Up, false) == SearchKeyAction::CaretToStart) line->home(false);
//   toolbar.choose_mode(SessionMode::RecordOnly);      // a row of "hv-new-menu"
//   toolbar.set_mic_source_open(true);                 // reads the microphones on the runtime, shows them when in
//
// Thread rule: UI thread only; the microphone list is read on the runtime's blocking pool and posted back.
#pragma once

#include "app/core/entity/entity.h"
#include "app/core/live/live_seams.h"
#include "app/core/live/live_state.h"
#include "app/core/search/search_controller.h"
#include "app/core/shell/preferences_store.h"
#include "app/core/view_model/main_config.h"
#include "app/core/windows/main/frame/frame_layout.h"
#include "app/core/windows/main/toolbar/recording_rules.h"
#include "app/core/windows/main/toolbar/toolbar_rules.h"
#include "base/result.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvet::rt {
class Runtime;
}

namespace halvet::windows::main {

struct ToolbarState {
    bool new_meeting_menu_open = false;
    bool mic_source_open = false;
    // The microphones read when the popover last opened; none while the read runs.
    std::optional<std::vector<DeviceListing>> input_devices;
};

// What the toolbar reads of the window and the operations its controls call.
class ToolbarWindow {
public:
    virtual ~ToolbarWindow() = default;
    virtual SearchController& search() = 0;
    virtual PanelState& panels() = 0;
    virtual ListBuckets visible_buckets() = 0;
    virtual void select_row(const std::string& id) = 0;
    virtual void scroll_list_to_top(std::size_t position) = 0;
    virtual const LiveSessionState& live() const = 0;
    virtual std::chrono::nanoseconds elapsed() const = 0;
    virtual RecordingHealth recording_health() const = 0;
    virtual const MainConfig& config() const = 0;
    // The first listed row is the selected one.
    virtual bool live_row_selected() const = 0;
    virtual std::vector<WarningBanner> warnings() = 0;
    virtual bool warn_popover_open() const = 0;
    virtual void set_warn_popover_open(bool open) = 0;
    // None without an updater.
    virtual std::optional<UpdateStatus> update_status() const = 0;
    virtual void install_update() = 0;
    // Starts the installed build, which waits for this process; the caller quits after it.
    [[nodiscard]] virtual Result<Ok> relaunch_for_update() = 0;
    virtual void quit() = 0;
    virtual void start_new_in_mode(SessionMode mode) = 0;
    virtual void toggle_pause() = 0;
    virtual void end_and_save_session() = 0;
    virtual void set_record_mic_muted(bool muted) = 0;
    virtual void skip_mic_tts() = 0;
    // None without one.
    virtual PreferencesStore* prefs_store() = 0;
    // Moves the keyboard focus to the window's root, where the list keys act.
    virtual void focus_root() = 0;
    virtual void notify() = 0;
};

struct ToolbarServices {
    // Lists the capture devices; runs on the runtime's blocking pool. Empty: no device besides the automatic row.
    std::function<std::vector<DeviceListing>()> read_input_devices;
    // The presenter instants now; default: the process's audio activity windows on the audio clock.
    std::function<PresenterInstants()> presenter_instants;
    // The usage event; default: analytics::track without parameters.
    std::function<void(std::string_view event)> track;
    rt::Runtime* runtime = nullptr;  // nullptr: the shared runtime
};

class ToolbarController : public entity::Entity {
public:
    ToolbarController(ToolbarWindow& window, ToolbarServices services, QObject* parent = nullptr);
    ~ToolbarController() override;

    const ToolbarState& state() const { return m_state; }

    // ---- What the row shows now
    ToolbarLayout layout();
    std::vector<WarningBanner> toolbar_warnings();
    std::optional<UpdatePill> update();
    RecordingPill recording_pill();
    MicState mic_state();
    float mic_level() const;
    // The automatic row and the microphones last read (only the automatic row while the read runs).
    std::vector<MicSourceRow> mic_rows() const;

    // ---- The search box
    // A key in the box, done here but for the caret's moves, which the caller makes by the action returned.
    SearchKeyAction search_key(SearchKey key, bool modified);
    // Enter without completions: the usage event, then the first visible row selected and scrolled to the top.
    void commit();
    void apply_suggestion(std::size_t row);
    void dismiss_suggestions();

    // ---- Warnings, new meeting, update
    void set_warn_popover_open(bool open);
    void toggle_new_meeting_menu();
    void close_new_meeting_menu();
    // A row of the menu: the menu closes and the recording guards start the meeting.
    void choose_mode(SessionMode mode);
    void install_update();
    // Starts the new build and quits; a failed start is logged and nothing quits.
    void restart_to_update();

    // ---- Recording controls
    void toggle_pause();
    void end_meeting();
    void toggle_mute();
    void skip_tts();
    // Opening reads the microphone list anew.
    void set_mic_source_open(bool open);
    // A row of the microphone popover: saved as "input_device" only when it differs; the popover closes.
    void choose_input_device(const std::optional<std::string>& device);

private:
    void changed();
    void read_input_devices();

    ToolbarWindow& m_window;
    ToolbarServices m_services;
    ToolbarState m_state;
    // The worker's way back: gone with the controller, on the UI thread where the answer lands.
    std::shared_ptr<ToolbarController*> m_self = std::make_shared<ToolbarController*>(this);
    std::uint64_t m_device_reads = 0;
};

}  // namespace halvet::windows::main
