// UI thread only. The navigation rail: the session list's filters as checkable icon buttons, each in a tooltip
// wrapper "{id}-tip" that shows its label with the count, a separator before To-dos, and the settings button below.
//
//   auto* rail = new RailView(main_window, parent);
//   rail->sync();                                                            // from main_window.rail_items()
#pragma once

#include "app/core/windows/main/frame/rail.h"
#include "app/ui/view.h"

#include <QtCore/QPointer>
#include <QtCore/QRect>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace halvet {
class MainWindow;
}

namespace halvet::kit {
class IconButton;
}

namespace halvet::ui {

class RailView : public View {
public:
    RailView(MainWindow& window, QWidget* parent);

    void sync() override;

    kit::IconButton* item_button(RailFilter filter) const;
    kit::IconButton* settings_button() const { return m_settings; }

private:
    struct Item {
        RailFilter filter = RailFilter::All;
        QWidget* tip = nullptr;
        kit::IconButton* button = nullptr;
    };

    QPointer<MainWindow> m_window;
    std::vector<Item> m_items;
    std::vector<windows::main::RailItem> m_shown;
    std::optional<std::pair<windows::main::RailKey, std::string>> m_shown_key;  // with the language
    kit::IconButton* m_settings = nullptr;
};

}  // namespace halvet::ui
