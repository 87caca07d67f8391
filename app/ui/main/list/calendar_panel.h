// UI thread only. The session list's month calendar, shown under the Calendar filter: the month step buttons
// ("hv-cal-prev", "hv-cal-next") around the title, the Day, Week and Month tabs, the weekday header and the grid of
// day cells ("hv-cal-day-{7r+c}") with the range band, today's ring and the meetings dot, from the list model's grid.
//
//   auto* calendar = new CalendarPanel(main_window.list(), parent);   // follows the list's notifications
#pragma once

#include "app/ui/shared/view.h"

#include <QtCore/QPointer>

#include <vector>

class QGridLayout;
class QLabel;

namespace halvet {
class SessionListController;
}

namespace halvet::kit {
class Button;
}

namespace halvet::ui {

class CalendarPanel : public View {
    Q_OBJECT
public:
    CalendarPanel(SessionListController& list, QWidget* parent);

    void sync() override;

private:
    QPointer<SessionListController> m_list;
    QLabel* m_title = nullptr;
    std::vector<kit::Button*> m_tabs;
    QGridLayout* m_grid = nullptr;
    std::vector<QWidget*> m_cells;
};

}  // namespace halvet::ui
