/*
 * Decides whether a window action or a plain key may act now, and passes what is allowed to the
 * ActionWindow port. perform() asks available() first and then switches on the action; press_key()
 * gathers the window's state into KeyFacts and lets the pure key_command() choose the command.
 * Nothing is cached between calls: the guards read the port at the moment of the call, so
 * perform() can refuse an action that a menu drawn earlier still showed as enabled.
 */
#include "app/core/windows/main/actions/window_actions.h"

namespace halvet::windows::main {

KeyCommand key_command(const KeyPress& press, const KeyFacts& facts) {
    // Comes before the key switch, so arrows, Delete and Backspace keep their editing meaning in a
    // text field: None makes press_key() return false and the key travels on.
    if (facts.tour_running || press.text_field_focused) {
        return KeyCommand::None;
    }
    switch (press.key) {
        case WindowKey::Up:
        case WindowKey::Down:
            // auto_repeat is not tested here, so holding an arrow keeps moving the selection row
            // by row.
            if (press.modifiers || !facts.list_shown) {
                return KeyCommand::None;
            }
            return press.key == WindowKey::Up ? KeyCommand::SelectPrevious : KeyCommand::SelectNext;
        case WindowKey::Delete:
        case WindowKey::Backspace:
            // Holding Delete yields DeleteSelected for the first press and None for the repeats.
            // The has_selection test is also what makes the dereference in press_key() valid.
            return press.auto_repeat || !facts.has_selection ? KeyCommand::None : KeyCommand::DeleteSelected;
        case WindowKey::Other:
            return KeyCommand::None;
    }
    return KeyCommand::None;
}

WindowActions::WindowActions(ActionWindow& window) : m_window(window) {}

bool WindowActions::available(WindowAction action) const {
    // A new enumerator needs its own case here: without one it falls through to the last return
    // and counts as available.
    switch (action) {
        case WindowAction::NewRecordOnly:
        case WindowAction::NewSimultaneous:
        case WindowAction::NewPresenter:
        case WindowAction::NewFaceToFace:
            return !m_window.tour_running();
        case WindowAction::ExportMeeting:
            // perform() dereferences selected_id() for the export and relies on this test.
            return m_window.selected_id().has_value();
        case WindowAction::StartRecording:
            return !m_window.tour_running() && !m_window.listening();
        case WindowAction::EndRecording:
        case WindowAction::TogglePauseRecording:
            return m_window.listening();
        case WindowAction::OpenSettings:
        case WindowAction::ImportMeeting:
        case WindowAction::ToggleMeetingList:
        case WindowAction::FocusSearch:
        case WindowAction::ToggleAssistant:
        case WindowAction::ReplayTour:
            return true;
    }
    return true;
}

void WindowActions::perform(WindowAction action) {
    if (!available(action)) {
        return;
    }
    switch (action) {
        case WindowAction::OpenSettings:
            m_window.open_settings();
            return;
        case WindowAction::NewRecordOnly:
            new_meeting(SessionMode::RecordOnly);
            return;
        case WindowAction::NewSimultaneous:
            new_meeting(SessionMode::Translate);
            return;
        case WindowAction::NewPresenter:
            new_meeting(SessionMode::Presenter);
            return;
        case WindowAction::NewFaceToFace:
            new_meeting(SessionMode::FaceToFace);
            return;
        case WindowAction::ImportMeeting:
            m_window.import_session();
            return;
        case WindowAction::ExportMeeting:
            m_window.export_session(*m_window.selected_id());
            return;
        case WindowAction::StartRecording:
            m_window.start_listening();
            return;
        case WindowAction::EndRecording:
            m_window.end_and_save_session();
            return;
        case WindowAction::TogglePauseRecording:
            m_window.toggle_pause();
            return;
        case WindowAction::ToggleMeetingList:
            // The flag flips before drive_slide(), so the slide is requested with the new state
            // already in place.
            m_window.panels().list_shown = !m_window.panels().list_shown;
            m_window.drive_slide();
            return;
        case WindowAction::FocusSearch:
            focus_search();
            return;
        case WindowAction::ToggleAssistant:
            m_window.toggle_assistant();
            return;
        case WindowAction::ReplayTour:
            m_window.start_tour();
            return;
    }
}

bool WindowActions::press_key(const KeyPress& press) {
    // Read once, so that has_selection and the id handed to the delete request come from the same
    // reading.
    const std::optional<std::string> selected = m_window.selected_id();
    const KeyFacts facts{.tour_running = m_window.tour_running(),
                         .list_shown = m_window.panels().list_shown,
                         .has_selection = selected.has_value()};
    // The result tells whether a command was chosen, not whether it had an effect: an arrow at the
    // end of the list still counts as handled.
    switch (key_command(press, facts)) {
        case KeyCommand::SelectPrevious:
            m_window.select_adjacent_session(-1);
            return true;
        case KeyCommand::SelectNext:
            m_window.select_adjacent_session(+1);
            return true;
        case KeyCommand::DeleteSelected:
            m_window.request_delete_session(*selected);
            return true;
        case KeyCommand::None:
            return false;
    }
    return false;
}

void WindowActions::new_meeting(SessionMode mode) {
    m_window.start_new_in_mode(mode);
}

void WindowActions::focus_search() {
    // A list that is already shown needs no slide, so only the focus request remains.
    if (!m_window.panels().list_shown) {
        m_window.panels().list_shown = true;
        m_window.drive_slide();
    }
    m_window.focus_search_box();
}

}  // namespace halvet::windows::main
