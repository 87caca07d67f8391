/*
 * Connects the menu model's action names to the window's own actions. A table pairs each name with
 * a WindowAction, and one loop registers two callbacks for each pair on the shell: one performs
 * the action, the other says whether it is available now. Both hold the window weakly.
 */
#include "app/ui/main/actions/window_action_handlers.h"

#include "app/core/windows/main/actions/window_actions.h"
#include "app/ui/menus.h"
#include "app/ui/shared/actions.h"

#include <QtCore/QPointer>

#include <string_view>
#include <utility>

namespace halvet::ui {

void install_window_action_handlers(QWidget& shell, entity::Entity& window, windows::main::WindowActions& actions) {
    using windows::main::WindowAction;
    namespace name = menus::action;
    // A new window action needs a row here; without one the loop registers no handler for its name
    // on the shell.
    static constexpr std::pair<std::string_view, WindowAction> kHandled[] = {
        {name::kOpenSettings, WindowAction::OpenSettings},
        {name::kNewRecordOnly, WindowAction::NewRecordOnly},
        {name::kNewSimultaneous, WindowAction::NewSimultaneous},
        {name::kNewPresenter, WindowAction::NewPresenter},
        {name::kNewFaceToFace, WindowAction::NewFaceToFace},
        {name::kImportMeeting, WindowAction::ImportMeeting},
        {name::kExportMeeting, WindowAction::ExportMeeting},
        {name::kStartRecording, WindowAction::StartRecording},
        {name::kEndRecording, WindowAction::EndRecording},
        {name::kTogglePauseRecording, WindowAction::TogglePauseRecording},
        {name::kToggleMeetingList, WindowAction::ToggleMeetingList},
        {name::kFocusSearch, WindowAction::FocusSearch},
        {name::kToggleAssistant, WindowAction::ToggleAssistant},
        {name::kReplayTour, WindowAction::ReplayTour},
    };
    for (const auto& [action_name, action] : kHandled) {
        // The window owns `actions`, so a live pointer here also vouches for the reference the
        // callbacks capture. Both must test it before they touch `actions`; once the window is
        // gone, performing does nothing and the action counts as unavailable.
        const QPointer<entity::Entity> weak(&window);
        // The handled names are registered with the menu model before the window exists.
        (void)action_registry().on_action(
            action_name, &shell,
            [weak, &actions, action = action] {
                if (weak) {
                    actions.perform(action);
                }
            },
            [weak, &actions, action = action] { return weak && actions.available(action); });
    }
}

}  // namespace halvet::ui
