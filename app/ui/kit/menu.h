// UI thread only. Context and drop-down menus on QMenu, built from a plain list of entries and themed like the rest.
//
//   kit::Menu menu(this);
//   menu.sync({kit::menu_item("rename", "Rename", "type"), kit::menu_separator(),
//              kit::menu_item("pin", "Pinned").checked(true), kit::menu_item("delete", "Delete").disabled(),
//              kit::menu_submenu("Move to", {...})});
//   connect(&menu, &kit::Menu::chosen, this, [](const QString& id) {...});
//   menu.popup(event->globalPos());
//
//   kit::menu_heading("Not this person?");   // a line of text that heads the entries; not an entry itself
//
//   kit::menu_item("thread-7", "Budget").with_trailing_button("hv-chat-thread-del7", "trash", "Delete");
//   connect(&menu, &kit::Menu::trailing_chosen, ...);   // the button, not the entry; the menu closes
#pragma once

#include <QtGui/QKeySequence>
#include <QtWidgets/QMenu>

#include <string>
#include <vector>

namespace halvet::kit {

struct MenuEntry {
    enum class Kind { Item, Separator, Submenu, Heading };
    Kind kind = Kind::Item;
    std::string id;  // reported by Menu::chosen
    std::string text;
    std::string icon;
    QKeySequence shortcut;  // shown only; the binding itself lives with the action registry
    bool checkable = false;
    bool is_checked = false;
    bool enabled = true;
    std::vector<MenuEntry> children;
    // An icon button at the end of an item, reported by Menu::trailing_chosen with its own id.
    std::string trailing_id;
    std::string trailing_icon;
    std::string trailing_label;  // tooltip and accessible name

    MenuEntry&& checked(bool on) && {
        checkable = true;
        is_checked = on;
        return std::move(*this);
    }
    MenuEntry&& disabled() && {
        enabled = false;
        return std::move(*this);
    }
    MenuEntry&& with_shortcut(QKeySequence keys) && {
        shortcut = std::move(keys);
        return std::move(*this);
    }
    MenuEntry&& with_trailing_button(std::string id, std::string icon, std::string label) && {
        trailing_id = std::move(id);
        trailing_icon = std::move(icon);
        trailing_label = std::move(label);
        return std::move(*this);
    }
};

MenuEntry menu_item(std::string id, std::string text, std::string icon = {});
MenuEntry menu_separator();
MenuEntry menu_heading(std::string text);
MenuEntry menu_submenu(std::string text, std::vector<MenuEntry> children);

class Menu : public QMenu {
    Q_OBJECT
public:
    explicit Menu(QWidget* parent);
    // Replaces every entry.
    void sync(const std::vector<MenuEntry>& entries);
    // The action of the entry `id`, in any submenu.
    QAction* action_for(const QString& id) const;

signals:
    void chosen(const QString& id);
    void trailing_chosen(const QString& id);
};

}  // namespace halvet::kit
