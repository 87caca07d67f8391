// UI thread only. The navigation rail: the session list's filters as checkable icon buttons, each in a tooltip
// wrapper "{id}-tip" that shows its label with the count, a separator before To-dos, and the settings button below.
//
//   auto* rail = new RailView(peers, parent);
//   rail->sync();   // from peers.items()
#pragma once

#include "app/core/windows/main/frame/rail.h"
#include "app/core/windows/main_window_fwd.h"
#include "app/ui/main/window_peers.h"
#include "app/ui/shared/view.h"

#include <QtCore/QRect>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace halvet::kit {
class IconButton;
}

namespace halvet::ui {

// The rail's items and what they are made of come from the window's areas; a click selects a filter or opens the
// settings.
struct RailPeers {
    entity::Entity& window;  // its notifications; it owns the rest
    std::function<std::vector<windows::main::RailItem>()> items;
    std::function<windows::main::RailKey()> key;
    std::function<void(RailFilter filter)> select;
    std::function<void()> open_settings;
    const halvet::tour::TourController& tour;  // spotlights the settings button
};

class RailView : public View {
public:
    RailView(const RailPeers& peers, QWidget* parent);

    void sync() override;

    kit::IconButton* item_button(RailFilter filter) const;
    kit::IconButton* settings_button() const { return m_settings; }

private:
    struct Item {
        RailFilter filter = RailFilter::All;
        QWidget* tip = nullptr;
        kit::IconButton* button = nullptr;
    };

    WindowPeers<RailPeers> m_peers;
    std::vector<Item> m_items;
    std::vector<windows::main::RailItem> m_shown;
    std::optional<std::pair<windows::main::RailKey, std::string>> m_shown_key;  // with the language
    kit::IconButton* m_settings = nullptr;
};

}  // namespace halvet::ui
