// UI thread only. The toolbar's segment above the session list: "hv-toggle-list", which slides the list in or out,
// tinted with the accent colour while the list shows.
//
//   auto* chrome = new ToolbarChrome(main_window, slot);
#pragma once

#include "app/ui/view.h"

#include <QtCore/QPointer>

#include <optional>

namespace halvet {
class MainWindow;
}

namespace halvet::kit {
class IconButton;
}

namespace halvet::ui {

class ToolbarChrome : public View {
public:
    ToolbarChrome(MainWindow& window, QWidget* parent);
    void sync() override;

private:
    QPointer<MainWindow> m_window;
    kit::IconButton* m_toggle = nullptr;
    std::optional<bool> m_tinted;
};

}  // namespace halvet::ui
