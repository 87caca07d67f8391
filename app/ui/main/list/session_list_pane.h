// UI thread only. The session list pane (344 px), bound to the main window: the header with the filter's title, the
// visible count, the completed to-dos switch ("hv-toggle-done-todos") and the import button ("hv-import-session"),
// the calendar under the Calendar filter, the rows in a long list ("hv-list-scroll") fed by keyed edits, so the
// selection and the scroll position survive a re-sync, and the tag footer ("hv-list-tags").
//
//   auto* pane = new SessionListPane(peers, slot);   // follows the window's notifications
//   pane->list()->row_widget(2);                           // the rows in view
#pragma once

#include "app/core/windows/main/list/list_diff.h"
#include "app/core/windows/main/list/list_entries.h"
#include "app/core/windows/main_window_fwd.h"
#include "app/ui/kit/menu.h"
#include "app/ui/main/frame/rail_view.h"
#include "app/ui/main/window_peers.h"
#include "app/ui/shared/view.h"

#include <QtCore/QPointer>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class QLabel;
class QScrollArea;

namespace halvet::kit {
class Button;
class LongList;
}  // namespace halvet::kit

namespace halvet::ui {

class CalendarPanel;
class TagFooter;

struct SessionListPanePeers {
    entity::Entity& window;  // its notifications; it owns the rest
    SessionListController& list;
    // The pane as the window's state stands now; kept until the next call.
    std::function<const ListPane&()> pane;
    // A row menu's item, on the row's meeting.
    std::function<void(const std::string& id, RowMenuAction action)> row_menu_action;
    const halvet::tour::TourController& tour;  // spotlights the demo meeting's row
};

class SessionListPane : public View {
    Q_OBJECT
public:
    SessionListPane(const SessionListPanePeers& peers, QWidget* parent);

    void sync() override;

    kit::LongList* list() const { return m_list; }
    const std::vector<ListEntry>& entries() const;
    // The row menu last opened, while it lives.
    kit::Menu* row_menu() const { return m_menu; }

private:
    void sync_entries(const ListPane& next);
    // The entry a row of the list shows, read from the window's pane: the pane keeps no copy of its own.
    const ListEntry& entry_at(int position) const;
    QWidget* build_entry(int position, QWidget* parent);
    void open_row_menu(const ListRow& row, QPoint global_pos);
    // Runs `action` after the click that asked for it has returned: it rebuilds the rows.
    void later(std::function<void(const SessionListPanePeers&)> action);

    WindowPeers<SessionListPanePeers> m_peers;
    QLabel* m_title = nullptr;
    QLabel* m_count = nullptr;
    kit::Button* m_todo_toggle = nullptr;
    CalendarPanel* m_calendar = nullptr;  // none until the Calendar filter first shows it
    int m_calendar_at = 0;                // its place in the pane's column
    kit::LongList* m_list = nullptr;
    TagFooter* m_footer = nullptr;
    QPointer<kit::Menu> m_menu;
    const ListPane* m_pane = nullptr;  // the window's, as last synced
    std::vector<StampedKey> m_shown;   // the list's rows as it holds them
    // While edits are applied, a row's entry is found by key: positions then differ from the pane's.
    const std::unordered_map<std::string_view, std::size_t>* m_index_during_sync = nullptr;
    std::optional<std::uint64_t> m_shown_revision;  // of the window's list pane data
};

}  // namespace halvet::ui
