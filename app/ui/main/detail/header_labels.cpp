/*
 * Builds the ready-made rows and text labels that a header popover stacks in one column. The
 * functions keep no state: each creates a widget under the given parent and returns it for the
 * caller to place, name and connect. Text in the composed rows goes through `header_label`, so
 * font, wrapping and ink are decided in one place. Inks and themed sheets are looked up through
 * the kit, while icons and the mode row's tile are painted once in the colour passed in.
 */
#include "app/ui/main/detail/header_labels.h"

#include "app/ui/kit/button.h"
#include "app/ui/kit/style.h"
#include "app/ui/shared/icons.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

namespace halvet::ui {
namespace {

// The popover's 296 px less its frame's padding.
constexpr int kPopoverColumnWidth = 296 - 30;

// A button whose content is its own row of widgets: as tall as that row needs at the popover's width (a push
// button's own hint counts one line of text, and the style's minimum height replaces a minimum set by hand).
class RowButton : public kit::Button {
public:
    using kit::Button::Button;
    // Takes the larger of the button's own hint and the height its layout needs at 266 px. In
    // `mode_switch_row` the 30 px tile and two 9 px margins already need 48 px, and wrapped text
    // can need more.
    QSize sizeHint() const override {
        QSize hint = kit::Button::sizeHint();
        if (layout() != nullptr) {
            hint.setHeight(std::max(hint.height(), layout()->totalHeightForWidth(kPopoverColumnWidth)));
        }
        return hint;
    }
    // Without this a tight column could squeeze the row below the height of its wrapped text.
    QSize minimumSizeHint() const override { return sizeHint(); }
};

}  // namespace

// The fixed width lets wrapped labels settle their height. The layout belongs to `content`, which
// must not have one yet.
QVBoxLayout* popover_column(QWidget& content) {
    content.setFixedWidth(kPopoverColumnWidth);
    auto* column = new QVBoxLayout(&content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    return column;
}

// Multiplies instead of replacing: a share of 0.12 gives an opaque colour alpha 0.12, and one at
// 0.5 alpha 0.06.
QColor faded(QColor color, qreal share) {
    color.setAlphaF(color.alphaF() * share);
    return color;
}

// Plain text format keeps markup characters in `text` literal. Pixel sizes are whole numbers in
// `QFont`, so halves round up: 10.5 becomes 11 and 11.5 becomes 12.
QLabel* header_label(const std::string& text, qreal pixel_size, int weight, kit::Ink ink, QWidget* parent) {
    auto* label = new QLabel(QString::fromStdString(text), parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPixelSize(static_cast<int>(pixel_size + 0.5));
    font.setWeight(static_cast<QFont::Weight>(weight));
    label->setFont(font);
    kit::set_text_ink(*label, std::move(ink));
    return label;
}

// The icon becomes a pixmap here and keeps `icon_color`; a caller passing a theme colour has to
// build the row again when the theme changes.
QWidget* icon_title_row(std::string_view icon, int icon_px, const QColor& icon_color, const std::string& title,
                        QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* glyph = new QLabel(row);
    glyph->setPixmap(icons::ic(icon, static_cast<float>(icon_px), icon_color).pixmap(icon_px, icon_px));
    layout->addWidget(glyph);
    layout->addWidget(header_label(title, 13, QFont::DemiBold, kit::foreground_ink(), row), 1);
    return row;
}

QWidget* section_line(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    kit::set_themed_sheet(*line, [] { return QString("background: %1;").arg(kit::role("border").name()); });
    return line;
}

QWidget* label_value_box(const std::string& label, const std::string& value, QWidget* parent) {
    auto* box = new QFrame(parent);
    kit::set_themed_sheet(*box, [] {
        const QColor fill = kit::Ink({"list.hover.background", "secondary.background"}, 0.5).colour();
        // `QLabel` derives from `QFrame`, so the first rule also matches the two labels inside;
        // the second rule takes the border and fill off them again. `HexArgb` keeps the fill's
        // half alpha, which a plain `name()` would drop.
        return QString(
                   "QFrame { background: %1; border: 1px solid %2; border-radius: 10px; }"
                   "QLabel { border: none; background: transparent; }")
            .arg(fill.name(QColor::HexArgb), kit::role("border").name(QColor::HexArgb));
    });
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(11, 9, 11, 9);
    row->addWidget(header_label(label, 11, QFont::DemiBold, kit::muted_ink(0.7), box));
    row->addStretch(1);
    row->addWidget(header_label(value, 11.5, QFont::DemiBold, kit::foreground_ink(), box));
    return box;
}

kit::Button* mode_switch_row(std::string_view icon, const QColor& accent, const std::string& title,
                             const std::string& subtitle, QWidget* parent) {
    auto* button = new RowButton(parent);
    button->sync({.variant = kit::Variant::Secondary});
    kit::set_sheet(*button, QString("QPushButton { border-radius: 10px; padding: 0px; text-align: left; }"));
    auto* row = new QHBoxLayout(button);
    row->setContentsMargins(10, 9, 10, 9);
    row->setSpacing(10);
    auto* tile = new QLabel(button);
    tile->setFixedSize(30, 30);
    tile->setAlignment(Qt::AlignCenter);
    tile->setPixmap(icons::ic(icon, 15, accent).pixmap(15, 15));
    kit::set_sheet(*tile,
                   QString("background: %1; border-radius: 8px;").arg(faded(accent, 0.12).name(QColor::HexArgb)));
    row->addWidget(tile, 0, Qt::AlignVCenter);
    // A layout is no widget parent, so the labels are created under `button`; `addLayout` then
    // hands `texts` to the row.
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(header_label(title, 12, QFont::DemiBold, kit::foreground_ink(), button));
    texts->addWidget(header_label(subtitle, 10, QFont::Normal, kit::muted_ink(0.7), button));
    row->addLayout(texts, 1);
    // Lets the mouse through the tile and both texts, so the whole row acts as one button. It has
    // to run after all labels exist, because `findChildren` sees only those present.
    for (QLabel* label : button->findChildren<QLabel*>()) {
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    return button;
}

}  // namespace halvet::ui
