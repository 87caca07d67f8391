/*
 * Turns the controller's display state into a column of labels, separator lines and buttons, one
 * widget for each menu item, chosen by the item's variant type. The check marks are fixed when the
 * menu is built and nothing here updates them later. A click runs the caller's close function and
 * then hands the row's value to the controller, which must outlive the menu because the rows hold
 * it by reference. The returned widget has no parent, so the caller takes ownership.
 */
#include "app/ui/hud/hud_display_menu.h"

#include "app/core/windows/hud/hud_controller.h"
#include "app/ui/kit/style.h"
#include "app/ui/shared/element_id.h"
#include "app/ui/shared/icons.h"

#include <QtCore/QPointer>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>
#include <fmt/format.h>

#include <cmath>
#include <functional>
#include <string>
#include <variant>

namespace halvet::ui {
namespace {

namespace hud = windows::hud;

// The button is not checkable: the check is only an icon, so a click does not change how the row
// looks.
QPushButton* value_button(const std::string& label, bool checked, QWidget* parent) {
    auto* row = new QPushButton(QString::fromStdString(label), parent);
    row->setFlat(true);
    row->setCursor(Qt::PointingHandCursor);
    row->setIconSize(QSize(14, 14));
    // Unchecked rows keep the icon's room, so the labels line up.
    row->setIcon(checked ? icons::ic("check", 14, kit::role("foreground")) : QIcon());
    row->setStyleSheet("QPushButton { text-align: left; padding: 4px 10px; border: none; }");
    return row;
}

}  // namespace

QWidget* build_display_menu(hud::HudController& controller, int window_height, std::function<void()> close) {
    auto* menu = new QWidget();
    set_element_id(*menu, "hv-hud-menu");
    menu->setMaximumHeight(static_cast<int>(std::lround(hud::menu_height_limit(window_height))));
    auto* column = new QVBoxLayout(menu);
    column->setContentsMargins(4, 4, 4, 4);
    column->setSpacing(0);

    // The controller is the window's: a row acts only while the menu is up, and the menu closes first.
    const auto add_row = [&](const auto& row, const std::string& id, std::function<void()> choose) {
        QPushButton* button = value_button(row.label, row.checked, menu);
        set_element_id(*button, id);
        // With the menu as context, the connection ends when the menu is destroyed. Each row holds
        // its own copy of close.
        QObject::connect(button, &QPushButton::clicked, menu, [close, choose = std::move(choose)] {
            close();
            choose();
        });
        column->addWidget(button);
    };
    // Each group counts for itself: the first size row is "hv-hud-menu-size-0" however many
    // priority rows came before it.
    int priority_index = 0;
    int size_index = 0;
    // The variant's value type decides the action: a bool row sets the priority, a float row the
    // font scale. The click handlers copy row->value because they run long after this loop has
    // left its items behind.
    for (const hud::DisplayMenuItem& item : hud::display_menu_items(controller.display_menu_state())) {
        if (const auto* title = std::get_if<hud::GroupTitle>(&item)) {
            auto* label = new QLabel(QString::fromStdString(title->label), menu);
            QFont font = label->font();
            font.setPointSize(10);
            label->setFont(font);
            label->setContentsMargins(10, 4, 10, 2);
            kit::set_text_ink(*label, kit::Ink{"muted.foreground", "foreground"});
            column->addWidget(label);
        } else if (std::holds_alternative<hud::Separator>(item)) {
            auto* line = new QFrame(menu);
            line->setFixedHeight(1);
            line->setStyleSheet(QString("background: %1;").arg(kit::role("border").name()));
            column->addWidget(line);
        } else if (const auto* row = std::get_if<hud::ValueRow<bool>>(&item)) {
            add_row(*row, fmt::format("hv-hud-menu-priority-{}", priority_index++),
                    [&controller, value = row->value] { controller.choose_priority(value); });
        } else if (const auto* size = std::get_if<hud::ValueRow<float>>(&item)) {
            add_row(*size, fmt::format("hv-hud-menu-size-{}", size_index++),
                    [&controller, value = size->value] { controller.set_font_scale(value); });
        }
    }
    return menu;
}

}  // namespace halvet::ui
