/*
 * Lays out one settings page from a PageModel: headings, framed groups and, inside them, switches,
 * dropdowns and custom cards. sync() drives it: shape_of() sums up the structure as a string,
 * build() remakes the groups if that string changed, and bind() then writes the current values
 * into the rows. m_rows and m_items are linked by index: a row stores its item's position, and its
 * handlers look the item up when the user acts, so they use the latest model's write function.
 * Custom cards are made from m_cards, receive the view and are not bound here.
 */
#include "app/ui/settings/settings_page_view.h"

#include "app/core/i18n/i18n.h"
#include "app/ui/kit/button.h"
#include "app/ui/kit/controls.h"
#include "app/ui/kit/qt_text.h"
#include "app/ui/kit/style.h"
#include "app/ui/settings/settings_text.h"

#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

namespace halvet::ui {
namespace {

using kit::qs;

// The card's object name must be set before this call, because the rule selects by it. Naming the
// card keeps its border and background off the labels and frames inside it, which are QFrames too.
void style_group_card(QFrame& card) {
    auto paint = [&card] {
        card.setStyleSheet(QStringLiteral("QFrame#%1 { border: 1px solid %2; border-radius: 8px; background: %3; }")
                               .arg(card.objectName(), kit::role("border").name(),
                                    kit::role({"panel.background", "background"}).name()));
    };
    paint();
    kit::on_style_change(&card, paint);
}

}  // namespace

// Leaves the groups empty until the owner calls sync() with a page. The stretch at the end keeps a
// short page at the top.
SettingsPageView::SettingsPageView(SettingsView& view, std::map<std::string, CustomCardMaker> cards, QWidget* parent)
    : QWidget(parent), m_view(view), m_cards(std::move(cards)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 22, 28, 28);
    layout->setSpacing(6);
    m_title = new QLabel(this);
    m_title->setObjectName("settings-page-title");
    m_title->setFont(kit::title_font(20, QFont::DemiBold));
    m_description = new QLabel(this);
    m_description->setObjectName("settings-page-description");
    m_description->setProperty("kit", "description");
    m_description->setWordWrap(true);
    layout->addWidget(m_title);
    layout->addWidget(m_description);
    layout->addSpacing(10);
    m_groups = new QVBoxLayout();
    m_groups->setSpacing(22);
    layout->addLayout(m_groups);
    layout->addStretch(1);
}

// Covers what build() fixes and leaves out what bind() can update, such as values and row titles.
// A group "Audio" without a description, holding a switch and a dropdown with the values a and b,
// gives Audio, the separator, then [s;d:a,b,;]. Choosing b instead of a leaves that string as it
// is, so the widgets stay.
std::string SettingsPageView::shape_of(const settings::PageModel& page) {
    std::string shape;
    for (const settings::SettingGroup& group : page.groups) {
        // A group's title and description are built once with it: new texts (another language) build it again.
        shape += group.title + '\x1f' + group.description + '[';
        for (const settings::SettingItem& item : group.items) {
            if (const auto* custom = std::get_if<settings::CustomItem>(&item)) {
                shape += "c:" + custom->kind + ';';
            } else if (const auto* dropdown = std::get_if<settings::DropdownItem>(&item)) {
                // The options' values are part of the shape: a new microphone rebuilds its row's list.
                shape += "d:";
                for (const auto& option : dropdown->options) {
                    shape += option.value + ',';
                }
                shape += ';';
            } else {
                shape += "s;";
            }
        }
        shape += ']';
    }
    return shape;
}

void SettingsPageView::sync(settings::PageModel page) {
    m_title->setText(qs(page.title));
    m_description->setText(qs(page.description));
    m_description->setVisible(!page.description.empty());
    // The shape and the build both read the page's groups, so they come before the loop below
    // moves the items out.
    std::string shape = shape_of(page);
    if (shape != m_shape) {
        build(page);
        m_shape = std::move(shape);
    }
    // Custom items are stored too, so that positions match the ones build() counted. An equal
    // shape means the same item types in the same order, which is what lets old rows and their
    // std::get calls work on new items.
    m_items.clear();
    for (settings::SettingGroup& group : page.groups) {
        for (settings::SettingItem& item : group.items) {
            m_items.push_back(std::move(item));
        }
    }
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        bind(i, m_items[m_rows[i].item]);
    }
}

void SettingsPageView::build(const settings::PageModel& page) {
    // group_card() appends to m_rows, so it has to start empty; the old entries point to widgets
    // that are deleted next along with their blocks.
    m_rows.clear();
    while (QLayoutItem* item = m_groups->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (std::size_t g = 0; g < page.groups.size(); ++g) {
        const settings::SettingGroup& group = page.groups[g];
        // The title and description sit close to their card; the groups keep their distance.
        auto* block = new QWidget(this);
        auto* stacked = new QVBoxLayout(block);
        stacked->setContentsMargins(0, 0, 0, 0);
        stacked->setSpacing(4);
        if (!group.title.empty()) {
            auto* title = new QLabel(qs(group.title), block);
            title->setFont(kit::title_font(13, QFont::DemiBold));
            title->setObjectName(qs("settings-group-title-" + std::to_string(g)));
            stacked->addWidget(title);
        }
        if (!group.description.empty()) {
            auto* description = new QLabel(qs(group.description), block);
            description->setProperty("kit", "description");
            description->setWordWrap(true);
            stacked->addWidget(description);
        }
        if (!group.title.empty() || !group.description.empty()) {
            stacked->addSpacing(4);
        }
        stacked->addWidget(group_card(group, g, block));
        m_groups->addWidget(block);
    }
    // Row widgets point into the page's items in page order.
    std::size_t index = 0;
    std::size_t row = 0;
    for (const settings::SettingGroup& group : page.groups) {
        for (const settings::SettingItem& item : group.items) {
            // For the items switch, custom, dropdown, row 0 gets item 0 and row 1 gets item 2.
            // This relies on group_card() having added one row per item that is not custom, in the
            // same order.
            if (!std::holds_alternative<settings::CustomItem>(item)) {
                m_rows[row++].item = index;
            }
            ++index;
        }
    }
}

QWidget* SettingsPageView::group_card(const settings::SettingGroup& group, std::size_t index, QWidget* parent) {
    auto* card = new QFrame(parent);
    card->setObjectName(qs("settings-group-" + std::to_string(index)));
    style_group_card(*card);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);
    for (const settings::SettingItem& item : group.items) {
        if (const auto* custom = std::get_if<settings::CustomItem>(&item)) {
            // A kind without a maker adds nothing to the card, though its item still counts in the
            // positions.
            auto maker = m_cards.find(custom->kind);
            if (maker != m_cards.end()) {
                layout->addWidget(maker->second(m_view, card));
            }
            continue;
        }
        RowWidgets widgets;
        widgets.row = new kit::SettingsRow(card);
        auto* control = new QWidget(widgets.row);
        auto* controls = new QHBoxLayout(control);
        controls->setContentsMargins(0, 0, 0, 0);
        controls->setSpacing(6);
        widgets.reset = new kit::IconButton(control);
        controls->addWidget(widgets.reset);
        // Taken before the push_back() below, so it is the index this row will have. Handlers
        // capture this number and not a pointer to the item, because sync() replaces the contents
        // of m_items each time.
        const std::size_t row = m_rows.size();
        if (std::holds_alternative<settings::SwitchItem>(item)) {
            widgets.toggle = new kit::Switch(control);
            controls->addWidget(widgets.toggle);
            connect(widgets.toggle, &kit::Switch::toggled, this,
                    [this, row](bool on) { std::get<settings::SwitchItem>(m_items[m_rows[row].item]).write(on); });
        } else {
            widgets.dropdown = new kit::Dropdown(control);
            widgets.dropdown->setMinimumWidth(220);
            controls->addWidget(widgets.dropdown);
            connect(widgets.dropdown, &kit::Dropdown::selected, this, [this, row](const QString& code) {
                std::get<settings::DropdownItem>(m_items[m_rows[row].item]).write(code.toStdString());
            });
        }
        // Reset writes the default through the same function as a user's choice and does not touch
        // the widgets; bind() shows the new value at the next sync().
        connect(widgets.reset, &QToolButton::clicked, this, [this, row] {
            auto& target = m_items[m_rows[row].item];
            if (auto* toggle = std::get_if<settings::SwitchItem>(&target)) {
                toggle->write(toggle->default_on);
            } else if (auto* dropdown = std::get_if<settings::DropdownItem>(&target)) {
                dropdown->write(dropdown->default_value);
            }
        });
        widgets.row->set_control(control);
        layout->addWidget(widgets.row);
        m_rows.push_back(widgets);
    }
    return card;
}

// Expects an item of the type the row was built for, since the other control's pointer is not set
// in that row.
void SettingsPageView::bind(std::size_t index, const settings::SettingItem& item) {
    RowWidgets& widgets = m_rows[index];
    std::string title;
    std::string reset_label;
    bool at_default = true;
    if (const auto* toggle = std::get_if<settings::SwitchItem>(&item)) {
        widgets.row->sync({toggle->title, toggle->description});
        widgets.toggle->sync({.label = toggle->title, .on = toggle->value});
        at_default = toggle->value == toggle->default_on;
        title = toggle->title;
    } else if (const auto* dropdown = std::get_if<settings::DropdownItem>(&item)) {
        widgets.row->sync({dropdown->title, dropdown->description});
        kit::DropdownState state{.label = dropdown->title, .selected = dropdown->value};
        for (const settings::SettingOption& option : dropdown->options) {
            state.items.push_back({option.value, option.label});
        }
        widgets.dropdown->sync(state);
        at_default = dropdown->value == dropdown->default_value;
        title = dropdown->title;
    }
    // The reset button shows only when there is something to undo: with the default a, the value b
    // shows it and the value a hides it.
    widgets.reset->sync({.icon = "rotate-ccw", .label = i18n::tr("settings.tldr.reset"), .enabled = !at_default});
    widgets.reset->setVisible(!at_default);
}

}  // namespace halvet::ui
