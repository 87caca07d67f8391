// The main window's own actions and keys: the fourteen actions the menus, key bindings and control commands
// dispatch to the window, each behind its guard, and the plain keys of the session list. The work is done by the
// areas that own it; this only decides whether it happens.
//
//   WindowActions actions(port);
//   actions.perform(WindowAction::StartRecording);       // nothing during the tour or while a meeting records
//   actions.press_key({.key = WindowKey::Down});          // the next row, while the list shows
//
// Thread rule: UI thread only; `key_command` is a pure function.
#pragma once

#include "app/core/view_model/config_types.h"
#include "app/core/windows/main/frame/frame_layout.h"

#include <cstdint>
#include <optional>
#include <string>

namespace halvet::windows::main {

enum class WindowAction : std::uint8_t {
    OpenSettings,
    NewRecordOnly,
    NewSimultaneous,
    NewPresenter,
    NewFaceToFace,
    ImportMeeting,
    ExportMeeting,
    StartRecording,
    EndRecording,
    TogglePauseRecording,
    ToggleMeetingList,
    FocusSearch,
    ToggleAssistant,
    ReplayTour,
};

enum class WindowKey : std::uint8_t { Up, Down, Delete, Backspace, Other };

// One key press that reached the window.
struct KeyPress {
    WindowKey key = WindowKey::Other;
    bool modifiers = false;  // control, alt, shift or meta held
    bool auto_repeat = false;
    bool text_field_focused = false;
};

// What the window's state lets a key do.
struct KeyFacts {
    bool tour_running = false;
    bool list_shown = true;
    bool has_selection = false;
};

enum class KeyCommand : std::uint8_t { None, SelectPrevious, SelectNext, DeleteSelected };

// Nothing during the tour or in a text field; the arrows only without modifiers while the list shows; Delete and
// Backspace whatever the modifiers, once per press, with a selection.
KeyCommand key_command(const KeyPress& press, const KeyFacts& facts);

// What the actions read and call in the window.
class ActionWindow {
public:
    virtual ~ActionWindow() = default;

    virtual bool tour_running() const = 0;
    virtual bool listening() const = 0;
    virtual std::optional<std::string> selected_id() const = 0;
    virtual PanelState& panels() = 0;

    virtual void open_settings() = 0;
    virtual void start_new_in_mode(SessionMode mode) = 0;
    virtual void import_session() = 0;
    virtual void export_session(const std::string& id) = 0;
    virtual void start_listening() = 0;
    virtual void end_and_save_session() = 0;
    virtual void toggle_pause() = 0;
    virtual void drive_slide() = 0;
    virtual void focus_search_box() = 0;  // the box takes the focus on its next frame
    virtual void toggle_assistant() = 0;
    virtual void start_tour() = 0;
    virtual void select_adjacent_session(std::int32_t delta) = 0;
    virtual void request_delete_session(const std::string& id) = 0;
};

class WindowActions {
public:
    explicit WindowActions(ActionWindow& window);

    // Whether the action's guard lets it act now: menus show the others disabled. The New actions wait for the tour
    // to end, Export needs a selected meeting, Start needs no tour and no meeting recording, End & Save and
    // Pause/Resume need one recording.
    bool available(WindowAction action) const;
    // Tests the action's guard now; a failed guard does nothing.
    void perform(WindowAction action);
    // True when the key did something, so that it goes no further.
    bool press_key(const KeyPress& press);

private:
    void new_meeting(SessionMode mode);
    // The list slides in first when hidden, so that its search box exists.
    void focus_search();

    ActionWindow& m_window;
};

}  // namespace halvet::windows::main
