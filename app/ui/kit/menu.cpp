/*
 * Builds a popup menu from a list of plain entries and reports choices by id. Each sync drops the
 * old contents and refills the menu, going down into submenus with the same root at hand, so a
 * choice at any depth is emitted by the root menu and a caller connects once. An entry with a
 * trailing id becomes a widget row with a button of its own, the other items plain actions. Ids
 * are stored as object names, which is how an action is found again later.
 */
#include "app/ui/kit/menu.h"

#include "app/ui/kit/button.h"
#include "app/ui/kit/kit.h"
#include "app/ui/kit/style.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QWidgetAction>

#include <algorithm>

namespace halvet::kit {
namespace {

constexpr int kMenuIconSize = 16;

// An item with a trailing icon button, shown by the menu in place of its own item: a click on the row triggers the
// entry's action, a click on the button reports the button alone; either closes the menu.
class TrailingButtonRow : public QWidget {
public:
    // `entry` is read here and not kept, so it may go once the menu is filled. The row becomes the
    // default widget of `action`, which owns it and so outlives it.
    TrailingButtonRow(const MenuEntry& entry, QAction& action, Menu& root)
        : m_action(&action), m_root(&root), m_text(label_text(entry.text)) {
        setMouseTracking(true);
        setEnabled(entry.enabled);
        auto* line = new QHBoxLayout(this);
        line->setContentsMargins(8, 2, 4, 2);
        line->setSpacing(6);
        if (entry.checkable) {
            auto* mark = new QLabel(this);
            // The fixed size keeps the column when nothing is ticked: checkable rows start their
            // text at 8 + 16 + 6 = 30 pixels either way. The tick is set once, from the entry; a
            // new state shows after the next sync.
            mark->setFixedSize(kMenuIconSize, kMenuIconSize);
            if (entry.is_checked) {
                mark->setPixmap(kit::icon("check", QSize(kMenuIconSize, kMenuIconSize)).pixmap(kMenuIconSize));
            }
            line->addWidget(mark);
        }
        m_label = new QLabel(m_text, this);
        m_label->setMinimumWidth(0);
        // Ignored lets the row be narrower than its text, which resizeEvent then shortens; it also
        // makes the layout count the label as zero wide, which sizeHint makes up for.
        m_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        line->addWidget(m_label, 1);
        auto* button = new IconButton(this);
        button->setObjectName(QString::fromStdString(entry.trailing_id));
        button->sync({.icon = entry.trailing_icon, .label = entry.trailing_label, .enabled = entry.enabled});
        line->addWidget(button);
        QObject::connect(button, &QToolButton::clicked, this, [root = m_root, id = button->objectName()] {
            emit root->trailing_chosen(id);
            root->close();
        });
    }

    QSize sizeHint() const override {
        const QSize hint = QWidget::sizeHint();
        // Measured on the full text, as the label may hold a shortened one. The 64 covers what
        // stands beside it: margins 8 + 4, mark 16 and two gaps of 6 make 40, leaving 24 for the
        // button. A text of 200 pixels asks for at least 264.
        return {std::max(hint.width(), m_label->fontMetrics().horizontalAdvance(m_text) + 64), hint.height()};
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        // Shortened from m_text each time, not from the label's own text, so a row that widens
        // gets its words back.
        m_label->setText(m_label->fontMetrics().elidedText(m_text, Qt::ElideRight, m_label->width()));
    }
    void enterEvent(QEnterEvent* event) override {
        QWidget::enterEvent(event);
        // paintEvent draws the highlight by underMouse(), so entering and leaving each need a
        // repaint.
        update();
    }
    void leaveEvent(QEvent* event) override {
        QWidget::leaveEvent(event);
        update();
    }
    void paintEvent(QPaintEvent*) override {
        if (underMouse() && isEnabled()) {
            QPainter painter(this);
            painter.fillRect(rect(), kit::role({"list.hover.background", "muted.background", "border"}));
        }
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton || !isEnabled()) {
            QWidget::mouseReleaseEvent(event);
            return;
        }
        m_action->trigger();
        // The root is closed even when the row sits in a submenu.
        m_root->close();
    }

private:
    QAction* m_action;
    Menu* m_root;
    QString m_text;
    QLabel* m_label = nullptr;
};

// Appends to `menu` without clearing it; `root` only emits the signals and stays the same through
// the recursion.
void fill_menu(QMenu& menu, Menu& root, const std::vector<MenuEntry>& entries) {
    for (const auto& entry : entries) {
        switch (entry.kind) {
            case MenuEntry::Kind::Separator:
                menu.addSeparator();
                break;
            case MenuEntry::Kind::Heading: {
                // A widget of its own: not highlighted, not triggered, so it reads as a title, not as a choice.
                auto* action = new QWidgetAction(&menu);
                action->setText(label_text(entry.text));
                auto* heading = new QLabel(label_text(entry.text));
                heading->setObjectName("hv-menu-heading");
                heading->setContentsMargins(12, 5, 12, 3);
                heading->setStyleSheet(
                    QString("color: %1; font-weight: 600;").arg(kit::role({"muted.foreground", "foreground"}).name()));
                // The label was made without a parent; the action takes ownership here.
                action->setDefaultWidget(heading);
                action->setEnabled(false);
                menu.addAction(action);
                break;
            }
            case MenuEntry::Kind::Submenu: {
                QMenu* sub = menu.addMenu(label_text(entry.text));
                // Disabling the submenu also greys out its item in the parent menu.
                sub->setEnabled(entry.enabled);
                fill_menu(*sub, root, entry.children);
                break;
            }
            case MenuEntry::Kind::Item: {
                const QString id = QString::fromStdString(entry.id);
                // A row of this kind shows neither the entry's icon nor its shortcut.
                if (!entry.trailing_id.empty()) {
                    auto* action = new QWidgetAction(&menu);
                    action->setObjectName(id);
                    action->setCheckable(entry.checkable);
                    action->setChecked(entry.is_checked);
                    action->setEnabled(entry.enabled);
                    action->setDefaultWidget(new TrailingButtonRow(entry, *action, root));
                    menu.addAction(action);
                    QObject::connect(action, &QAction::triggered, &root, [&root, id] { emit root.chosen(id); });
                    break;
                }
                QAction* action = menu.addAction(label_text(entry.text));
                action->setObjectName(id);
                if (!entry.icon.empty()) {
                    action->setIcon(kit::icon(entry.icon, QSize(kMenuIconSize, kMenuIconSize)));
                }
                action->setShortcut(entry.shortcut);
                // Shown next to the item; the window's own shortcuts do the work.
                action->setShortcutContext(Qt::WidgetShortcut);
                action->setCheckable(entry.checkable);
                action->setChecked(entry.is_checked);
                action->setEnabled(entry.enabled);
                // Connected to triggered, not toggled, so setting the check state above reports no
                // choice. `id` is copied because the local ends with this case.
                QObject::connect(action, &QAction::triggered, &root, [&root, id] { emit root.chosen(id); });
                break;
            }
        }
    }
}

}  // namespace

// Sets only these three fields; the caller sets others, such as the shortcut or the trailing
// button, on the result.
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

MenuEntry menu_heading(std::string text) {
    MenuEntry entry;
    entry.kind = MenuEntry::Kind::Heading;
    entry.text = std::move(text);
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
    // clear() deletes the menu's own actions but not its submenus, which would pile up with each
    // sync. Direct children are enough: deeper submenus go with their parents.
    for (QMenu* old : findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly)) {
        old->deleteLater();
    }
    clear();
    fill_menu(*this, *this, entries);
}

// Searches submenus too and gives null when no action has the id. Trailing ids name buttons, not
// actions, so they are not found here. Don't keep the pointer past the next sync.
QAction* Menu::action_for(const QString& id) const {
    return findChild<QAction*>(id);
}

}  // namespace halvet::kit
