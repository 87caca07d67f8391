/*
 * Renders the menu model into menu bars and routes clicks to the action registry. MenuBarHost
 * holds the model and the attached windows and has build_menu_bar redo a whole bar, for which fill
 * creates the entries menu by menu. Checks and keystroke texts are fixed at that moment, while the
 * enabled state of ordinary actions is worked out again whenever their menu opens. The registry is
 * held by reference and must outlive the bars.
 */
#include "app/ui/shared/menu_model.h"

#include "app/ui/kit/kit.h"

#include <QtGui/QAction>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>

#include <algorithm>
#include <tuple>

namespace halvet::ui {
namespace {

struct RoleCommand {
    const char* slot;
    QKeySequence::StandardKey key;
};

// The slot names are those of Qt's own text editors, such as QLineEdit. None yields a null slot,
// so callers test for None before using the result.
RoleCommand role_command(kit::EditRole role) {
    switch (role) {
        case kit::EditRole::Undo:
            return {"undo", QKeySequence::Undo};
        case kit::EditRole::Redo:
            return {"redo", QKeySequence::Redo};
        case kit::EditRole::Cut:
            return {"cut", QKeySequence::Cut};
        case kit::EditRole::Copy:
            return {"copy", QKeySequence::Copy};
        case kit::EditRole::Paste:
            return {"paste", QKeySequence::Paste};
        case kit::EditRole::SelectAll:
            return {"selectAll", QKeySequence::SelectAll};
        case kit::EditRole::None:
            break;
    }
    return {nullptr, QKeySequence::UnknownKey};
}

// The shortcut is shown as text after a tab, not set on the action: the window's own shortcuts (installed by the
// registry) do the work, and a second shortcut for the same keys would make both ambiguous.
QString item_text(const std::string& title, const std::optional<QKeySequence>& keys) {
    QString text = kit::label_text(title);
    if (keys && !keys->isEmpty()) {
        text += '\t' + keys->toString(QKeySequence::NativeText);
    }
    return text;
}

// The lambda keeps its own copy of `items`: set_menus replaces the model while the old menus still
// await deletion, so a reference could dangle.
void fill(QMenu& menu, const std::vector<MenuItem>& items, ActionRegistry& registry, QWidget* window) {
    // An item whose action would do nothing now shows disabled; the window's state is read as the menu opens.
    QObject::connect(&menu, &QMenu::aboutToShow, &menu, [&menu, &registry, window, items] {
        // Asks the window for its focus widget, not the application, and falls back to the window
        // itself when nothing in it has had focus.
        QWidget* focus = window->focusWidget() != nullptr ? window->focusWidget() : window;
        for (QAction* action : menu.actions()) {
            const auto entry = std::find_if(items.begin(), items.end(), [action](const MenuItem& item) {
                const auto* shown = std::get_if<ActionItem>(&item.kind);
                // Edit-role items are left out and keep their state from the build: their click
                // can fall back to a slot of the focused editor, which the registry knows nothing
                // about.
                return shown != nullptr && shown->role == kit::EditRole::None &&
                       action->objectName() == QString::fromStdString(shown->action);
            });
            if (entry != items.end()) {
                const auto& shown = std::get<ActionItem>(entry->kind);
                action->setEnabled(!shown.disabled && !registry.refused(shown.action, focus));
            }
        }
    });
    // A SystemSubmenu matches none of the branches below and so adds nothing.
    for (const auto& item : items) {
        if (std::holds_alternative<Separator>(item.kind)) {
            menu.addSeparator();
        } else if (const auto* entry = std::get_if<ActionItem>(&item.kind)) {
            std::optional<QKeySequence> keys;
            if (entry->role != kit::EditRole::None) {
                // Edit items show the platform's standard key for the role, not a binding from the
                // registry.
                keys = QKeySequence(role_command(entry->role).key);
            } else {
                keys = registry.keystroke_for(entry->action);
            }
            QAction* action = menu.addAction(item_text(entry->title, keys));
            // The handler above finds the model entry of an action by this name.
            action->setObjectName(QString::fromStdString(entry->action));
            action->setEnabled(!entry->disabled);
            // Only a checked item is checkable, so unchecked items show no empty box.
            action->setCheckable(entry->checked);
            action->setChecked(entry->checked);
            // Copied for the lambda, since `entry` points into the model, which may have been
            // replaced by the time of the click.
            const std::string name = entry->action;
            const kit::EditRole role = entry->role;
            // With `window` as the context object, the connection ends when the window is
            // destroyed.
            QObject::connect(action, &QAction::triggered, window, [&registry, window, name, role] {
                QWidget* focus = window->focusWidget() != nullptr ? window->focusWidget() : window;
                if (role != kit::EditRole::None) {
                    // The kit's text inputs handle the role's action; any other editor gets its own slot.
                    if (!registry.dispatch(name, focus)) {
                        // Called by name, so any widget with such a slot works; on one without it
                        // the call fails and nothing is changed.
                        QMetaObject::invokeMethod(focus, role_command(role).slot);
                    }
                    return;
                }
                std::ignore = registry.dispatch(name, focus);  // unhandled here: the item does nothing
            });
        } else if (const auto* sub = std::get_if<Submenu>(&item.kind)) {
            QMenu* child = menu.addMenu(kit::label_text(sub->menu.title));
            child->setEnabled(!sub->menu.disabled);
            // Each submenu gets its own aboutToShow handler this way, covering its direct items
            // only.
            fill(*child, sub->menu.items, registry, window);
        }
    }
}

}  // namespace

MenuItem separator() {
    return MenuItem{Separator{}};
}

MenuItem action_item(std::string title, std::string action, bool checked) {
    return MenuItem{ActionItem{std::move(title), std::move(action), kit::EditRole::None, checked, false}};
}

// The action name comes from the role, so a click first tries the kit's handler for it.
MenuItem edit_item(std::string title, kit::EditRole role) {
    return MenuItem{ActionItem{std::move(title), std::string(kit::edit_action_for(role)), role, false, false}};
}

MenuItem submenu(std::string title, std::vector<MenuItem> items) {
    return MenuItem{Submenu{Menu{std::move(title), std::move(items), false}}};
}

MenuItem system_submenu(std::string title) {
    return MenuItem{SystemSubmenu{std::move(title)}};
}

void build_menu_bar(QMenuBar& bar, const std::vector<Menu>& menus, ActionRegistry& registry) {
    // clear() leaves the old menus alive as children of the bar; delete them so a rebuild does not accumulate.
    for (auto* old : bar.findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly)) {
        // Deferred, because a rebuild can start from an item of one of these menus while its click
        // is still being handled.
        old->deleteLater();
    }
    // Takes the old titles off at once, as their menus live on until the event loop runs.
    bar.clear();
    // The bar must already sit in its window; window() on a bar without a parent returns the bar
    // itself, and dispatches would start there.
    QWidget* window = bar.window();
    for (const auto& menu : menus) {
        QMenu* top = bar.addMenu(kit::label_text(menu.title));
        top->setEnabled(!menu.disabled);
        fill(*top, menu.items, registry, window);
    }
}

void MenuBarHost::attach(QMainWindow& window) {
    std::erase_if(m_windows, [](const QPointer<QMainWindow>& entry) { return entry.isNull(); });
    // Attaching a window again adds no second entry but still rebuilds its bar.
    if (std::find(m_windows.begin(), m_windows.end(), &window) == m_windows.end()) {
        m_windows.emplace_back(&window);
    }
    // menuBar() creates the bar if the window has none yet.
    build_menu_bar(*window.menuBar(), m_menus, m_registry);
}

void MenuBarHost::set_menus(std::vector<Menu> menus) {
    m_menus = std::move(menus);
    rebuild();
}

void MenuBarHost::rebuild() {
    // Destroyed windows leave null pointers behind, which must go before the loop dereferences
    // each entry.
    std::erase_if(m_windows, [](const QPointer<QMainWindow>& entry) { return entry.isNull(); });
    for (const auto& window : m_windows) {
        build_menu_bar(*window->menuBar(), m_menus, m_registry);
    }
}

}  // namespace halvet::ui
