// UI thread only. The warnings popover's content: one row per banner the toolbar lists (not the error dialog's), its
// text and its buttons "hv-warn-set-{}", "hv-warn-conn-{}", "hv-warn-login-{}", "hv-warn-byo-{}" and, after a gap,
// "hv-warn-x-{}", with the banner's key ("_" written "-").
//
//   auto* content = new WarnPopover({.window = main, .warnings = main.warnings()}, popover);   // the toolbar's
//   kit::Popover "hv-warn-pop" holds it content->sync();                                         // after each
//   notification of the window
#pragma once

#include "app/core/live/live_seams.h"
#include "app/core/windows/main_window_fwd.h"
#include "app/ui/main/window_peers.h"
#include "app/ui/shared/view.h"

#include <vector>

class QVBoxLayout;

namespace halvet::ui {

struct WarnPopoverPeers {
    entity::Entity& window;  // its notifications; it owns the warnings
    windows::main::WarningsController& warnings;
};

class WarnPopover : public View {
public:
    WarnPopover(const WarnPopoverPeers& peers, QWidget* parent);

    void sync() override;

private:
    void add_row(const WarningBanner& banner);

    WindowPeers<WarnPopoverPeers> m_peers;
    QVBoxLayout* m_rows = nullptr;
    std::vector<WarningBanner> m_shown;
};

}  // namespace halvet::ui
