// UI thread only. The toolbar's segment above the session list: "hv-toggle-list", which slides the list in or out,
// tinted with the accent colour while the list shows.
//
//   auto* chrome = new ToolbarChrome({.window = main, .frame = main.frame()}, slot);
#pragma once

#include "app/core/windows/main_window_fwd.h"
#include "app/ui/main/window_peers.h"
#include "app/ui/shared/view.h"

#include <optional>

namespace halvet::kit {
class IconButton;
}

namespace halvet::ui {

struct ToolbarChromePeers {
    entity::Entity& window;  // its notifications; it owns the frame
    const windows::main::FrameController& frame;
};

class ToolbarChrome : public View {
public:
    ToolbarChrome(const ToolbarChromePeers& peers, QWidget* parent);
    void sync() override;

private:
    WindowPeers<ToolbarChromePeers> m_peers;
    kit::IconButton* m_toggle = nullptr;
    std::optional<bool> m_tinted;
};

}  // namespace halvet::ui
