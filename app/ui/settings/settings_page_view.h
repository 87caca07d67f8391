// UI thread only. One page of the settings window drawn from its PageModel: the title and description, then each
// group as a card of rows (a switch or a dropdown with a reset button, or a custom card). sync() updates the widgets
// in place while the page keeps its shape, and builds them anew when its groups or rows changed.
//
//   auto* page = new SettingsPageView(view, standard_custom_cards(), stack);
//   page->sync(view.pages()[1]);
#pragma once

#include "app/core/settings/settings_view.h"
#include "app/ui/settings/custom_cards.h"

#include <QtWidgets/QWidget>

#include <map>
#include <string>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace halvet::kit {
class Dropdown;
class IconButton;
class SettingsRow;
class Switch;
}  // namespace halvet::kit

namespace halvet::ui {

class SettingsPageView : public QWidget {
    Q_OBJECT
public:
    SettingsPageView(SettingsView& view, std::map<std::string, CustomCardMaker> cards, QWidget* parent);
    void sync(settings::PageModel page);

private:
    struct RowWidgets {
        kit::SettingsRow* row = nullptr;
        kit::Switch* toggle = nullptr;
        kit::Dropdown* dropdown = nullptr;
        kit::IconButton* reset = nullptr;
        std::size_t item = 0;  // index into m_items
    };
    static std::string shape_of(const settings::PageModel& page);
    void build(const settings::PageModel& page);
    QWidget* group_card(const settings::SettingGroup& group, std::size_t index, QWidget* parent);
    void bind(std::size_t index, const settings::SettingItem& item);

    SettingsView& m_view;
    std::map<std::string, CustomCardMaker> m_cards;
    QLabel* m_title = nullptr;
    QLabel* m_description = nullptr;
    QVBoxLayout* m_groups = nullptr;
    std::string m_shape;
    std::vector<RowWidgets> m_rows;              // every switch or dropdown row, in page order
    std::vector<settings::SettingItem> m_items;  // the items bound last: their writes serve the widgets' signals
};

}  // namespace halvet::ui
