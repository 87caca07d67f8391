// UI thread only. The application-menu model and its rendering into each window's QMenuBar.
//
//   std::vector<ui::Menu> menus = {
//       {"Halvet", {ui::action_item("About Halvet", "halvet::About"), ui::separator(), ...}},
//       {"View", {ui::submenu("Appearance", {ui::action_item("Dark", "halvet::SetAppearanceDark", true)})}},
//   };
//   ui::MenuBarHost host(ui::action_registry());
//   host.attach(main_window);       // builds the bar of that window now and on every later set_menus
//   host.set_menus(std::move(menus));   // rebuilt as a whole, e.g. after a locale or appearance change
//
// Action items show the keystroke bound to their action at build time and dispatch through the registry with the
// bar's window as the target.
#pragma once

#include "app/ui/kit/kit.h"
#include "app/ui/shared/actions.h"

#include <QtCore/QPointer>

#include <string>
#include <variant>
#include <vector>

class QMainWindow;
class QMenu;
class QMenuBar;

namespace halvet::ui {

struct MenuItem;

struct Menu {
    std::string title;
    std::vector<MenuItem> items;
    bool disabled = false;
};

struct Separator {};

struct ActionItem {
    std::string title;
    std::string action;  // an edit role's item dispatches the kit's text-input action
    kit::EditRole role = kit::EditRole::None;
    bool checked = false;
    bool disabled = false;
};

struct Submenu {
    Menu menu;
};

// A submenu the platform fills (the Services menu). Linux desktops have none, so it is not rendered.
struct SystemSubmenu {
    std::string title;
};

struct MenuItem {
    std::variant<Separator, ActionItem, Submenu, SystemSubmenu> kind;
};

MenuItem separator();
MenuItem action_item(std::string title, std::string action, bool checked = false);
MenuItem edit_item(std::string title, kit::EditRole role);
MenuItem submenu(std::string title, std::vector<MenuItem> items);
MenuItem system_submenu(std::string title);

// Replaces the content of `bar` with `menus`.
void build_menu_bar(QMenuBar& bar, const std::vector<Menu>& menus, ActionRegistry& registry);

class MenuBarHost {
public:
    explicit MenuBarHost(ActionRegistry& registry) : m_registry(registry) {}

    void attach(QMainWindow& window);
    void set_menus(std::vector<Menu> menus);
    // Rebuilds every attached window's bar from the current model (for example after new key bindings).
    void rebuild();
    const std::vector<Menu>& menus() const { return m_menus; }

private:
    ActionRegistry& m_registry;
    std::vector<Menu> m_menus;
    std::vector<QPointer<QMainWindow>> m_windows;
};

}  // namespace halvet::ui
