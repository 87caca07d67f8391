// UI thread only. The main window's meeting dialogs, bound to its meeting management: the delete confirmation and
// the refusal for a recording meeting show as kit dialogs on a dimmed layer inside the window, as its error dialog
// does, while `meetings().state().dialog` holds one.
//
//   new MeetingDialogs({.window = main, .meetings = main.meetings()}, *root_view);   // a hidden child of the root view
#pragma once

#include "app/core/windows/main/meetings.h"
#include "app/ui/main/window_peers.h"
#include "app/ui/shared/view.h"

#include <optional>

namespace halvet::kit {
class Dialog;
class DialogLayer;
class RootView;
}  // namespace halvet::kit

namespace halvet::ui {

struct MeetingDialogPeers {
    entity::Entity& window;  // its notifications; it owns the meetings
    MeetingsController& meetings;
};

class MeetingDialogs : public View {
public:
    MeetingDialogs(const MeetingDialogPeers& peers, kit::RootView& root);
    ~MeetingDialogs() override;

    void sync() override;
    kit::Dialog* dialog() const { return m_dialog; }

private:
    void answered(bool accepted);

    WindowPeers<MeetingDialogPeers> m_peers;
    kit::DialogLayer* m_layer = nullptr;
    kit::Dialog* m_dialog = nullptr;
    std::optional<MeetingDialog> m_shown;
};

}  // namespace halvet::ui
