#include "app/ui/kit/menu.h"

#include "app/ui/kit/kit.h"

namespace halvet::kit {
namespace {

void fill_menu(QMenu& menu, Menu& root, const std::vector<MenuEntry>& entries) {
    for (const auto& entry : entries) {
        switch (entry.kind) {
            case MenuEntry::Kind::Separator:
                menu.addSeparator();
                break;
            case MenuEntry::Kind::Submenu: {
                QMenu* sub = menu.addMenu(label_text(entry.text));
                sub->setEnabled(entry.enabled);
                fill_menu(*sub, root, entry.children);
                break;
            }
            case MenuEntry::Kind::Item: {
                QAction* action = menu.addAction(label_text(entry.text));
                const QString id = QString::fromStdString(entry.id);
                action->setObjectName(id);
                if (!entry.icon.empty()) {
                    action->setIcon(kit::icon(entry.icon, QSize(16, 16)));
                }
                action->setShortcut(entry.shortcut);
                // Shown next to the item; the window's own shortcuts do the work.
                action->setShortcutContext(Qt::WidgetShortcut);
                action->setCheckable(entry.checkable);
                action->setChecked(entry.is_checked);
                action->setEnabled(entry.enabled);
                QObject::connect(action, &QAction::triggered, &root, [&root, id] { emit root.chosen(id); });
                break;
            }
        }
    }
}

}  // namespace

MenuEntry menu_item(std::string id, std::string text, std::string icon) {
    MenuEntry entry;
    entry.id = std::move(id);
    entry.text = std::move(text);
    entry.icon = std::move(icon);
    return entry;
}

MenuEntry menu_separator() {
    MenuEntry entry;
    entry.kind = MenuEntry::Kind::Separator;
    return entry;
}

MenuEntry menu_submenu(std::string text, std::vector<MenuEntry> children) {
    MenuEntry entry;
    entry.kind = MenuEntry::Kind::Submenu;
    entry.text = std::move(text);
    entry.children = std::move(children);
    return entry;
}

Menu::Menu(QWidget* parent) : QMenu(parent) {}

void Menu::sync(const std::vector<MenuEntry>& entries) {
    for (QMenu* old : findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly)) {
        old->deleteLater();
    }
    clear();
    fill_menu(*this, *this, entries);
}

QAction* Menu::action_for(const QString& id) const {
    return findChild<QAction*>(id);
}

}  // namespace halvet::kit
