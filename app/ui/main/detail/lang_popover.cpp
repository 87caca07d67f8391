/*
 * Fills the language popover from one set of facts and passes its clicks to the header controller.
 * `show_for` compares the facts with the last ones it drew and, if they differ, builds a whole new
 * content widget, with `pick_rows` supplying the language buttons for both sides. A click changes
 * nothing here: the chosen button moves only when `show_for` is called with different facts. A
 * theme change takes the same path with the remembered facts.
 */
#include "app/ui/main/detail/lang_popover.h"

#include "app/core/i18n/i18n.h"
#include "app/core/windows/main/detail/header_controller.h"
#include "app/ui/kit/button.h"
#include "app/ui/kit/popover_shadow.h"
#include "app/ui/kit/style.h"
#include "app/ui/main/detail/attributed_text.h"
#include "app/ui/main/detail/header_labels.h"
#include "app/ui/shared/element_id.h"
#include "app/ui/shared/icons.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>
#include <fmt/format.h>

#include <utility>

namespace halvet::ui {

namespace rules = windows::main::detail;

namespace {

// The face-to-face header's icon: a fixed green.
const QColor kFaceGreen(48, 209, 88);

}  // namespace

// Keeps a reference to `header`, which must outlive the popover because the click handlers call
// it.
LangPopover::LangPopover(rules::DetailHeaderController& header, QWidget* window)
    : kit::Popover("hv-lang-popover-catcher", window), m_header(header) {
    set_element_id(*panel(), "hv-lang-popover");
    // Left and right add up to the 30 px that `popover_column` takes off the 296 px width; change
    // them together.
    panel()->layout()->setContentsMargins(15, 14, 15, 13);
    kit::apply_popover_shadow(*panel());
    // The content bakes the theme's colours in: a theme change builds it again.
    kit::on_style_change(this, [this] {
        // `m_shown` has to be emptied first, or `show_for` would find equal facts and return
        // without rebuilding. Before the first `show_for` it is empty and nothing happens.
        if (const auto shown = std::exchange(m_shown, std::nullopt)) {
            show_for(*shown);
        }
    });
}

// Returns a widget without a parent; the caller's `addWidget` gives it one. Each side gets a row
// with a dot, a legend and its buttons, `Mine` above `Theirs`.
QWidget* LangPopover::pick_rows(const LangPopoverFacts& facts) {
    auto* rows = new QWidget;
    auto* column = new QVBoxLayout(rows);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(7);
    for (const auto side : {rules::PairSide::Mine, rules::PairSide::Theirs}) {
        const bool mine = side == rules::PairSide::Mine;
        const QColor accent = packed_colour(mine ? facts.mine_accent : facts.theirs_accent);
        auto* row = new QWidget(rows);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(6);
        auto* legend = new QWidget(row);
        // The same legend width in both rows lines their buttons up: the first starts at 40 + 6 =
        // 46 px.
        legend->setFixedWidth(40);
        auto* legend_row = new QHBoxLayout(legend);
        legend_row->setContentsMargins(0, 0, 0, 0);
        legend_row->setSpacing(4);
        auto* dot = new QFrame(legend);
        // A 6 px square with a 3 px radius draws as a circle.
        dot->setFixedSize(6, 6);
        dot->setStyleSheet(QString("background: %1; border-radius: 3px;").arg(accent.name()));
        legend_row->addWidget(dot);
        legend_row->addWidget(header_label(i18n::tr(mine ? "detail.lang_legend_self" : "detail.lang_legend_peer"), 10,
                                           QFont::Normal, kit::muted_ink(), legend),
                              1);
        layout->addWidget(legend);
        const auto buttons = rules::pick_row(side, facts.codes);
        for (std::size_t i = 0; i < buttons.size(); ++i) {
            auto* button = new kit::Button(row);
            // The number is the button's position in the row, counted from 0, as in
            // "hv-lang-mine-0"; it does not identify a language.
            set_element_id(*button, fmt::format("{}-{}", mine ? "hv-lang-mine" : "hv-lang-theirs", i));
            button->sync({.label = buttons[i].glyph,
                          .variant = buttons[i].chosen ? kit::Variant::Secondary : kit::Variant::Ghost});
            button->setFixedWidth(50);
            // The text colour goes through `kit::legible`, while the dot shows the accent as it
            // is.
            button->setStyleSheet(QString("color: %1; font-weight: 700;").arg(kit::legible(accent).name()));
            // Everything is captured by value, since `facts` and `buttons` may be gone by the time
            // of the click. The controller receives the side, the picked code and the pair these
            // buttons were drawn from.
            connect(button, &kit::Button::clicked, this, [this, side, code = buttons[i].code, codes = facts.codes] {
                m_header.pick_pair(side, code, codes);
            });
            layout->addWidget(button);
        }
        layout->addStretch(1);
        column->addWidget(row);
    }
    return rows;
}

// Equal facts leave the present widgets alone, so repeated calls cost only a comparison. Any
// differing field causes a rebuild, even `engine` outside face-to-face, where it is not displayed.
void LangPopover::show_for(const LangPopoverFacts& facts) {
    if (m_shown == facts) {
        return;
    }
    m_shown = facts;
    auto* content = new QWidget;
    QVBoxLayout* column = popover_column(*content);
    // A plain colour, not an ink, because the record-only row paints its icon and tile with it;
    // the rebuild on a theme change refreshes it.
    const QColor muted = kit::role({"muted.foreground", "foreground"});
    if (facts.face_to_face) {
        column->addWidget(icon_title_row("users", 15, kFaceGreen, i18n::tr("detail.face_to_face_title"), content));
        column->addWidget(
            header_label(i18n::tr("detail.face_to_face_desc"), 11, QFont::Normal, kit::muted_ink(), content));
        column->addWidget(pick_rows(facts));
        // Adds to the column's own 8 px spacing, leaving 11 px on either side of the line.
        column->addSpacing(3);
        column->addWidget(section_line(content));
        column->addSpacing(3);
        column->addWidget(label_value_box(i18n::tr("detail.face_to_face_engine"),
                                          std::string(rules::engine_label(facts.engine)), content));
        column->addWidget(
            header_label(i18n::tr("detail.face_to_face_switch_hint"), 10, QFont::Normal, kit::muted_ink(0.6), content));
    } else {
        // The globe takes the other side's accent, the same colour as the dot in the `Theirs` row.
        column->addWidget(
            icon_title_row("globe", 15, packed_colour(facts.theirs_accent), i18n::tr("detail.lang_title"), content));
        column->addWidget(header_label(i18n::tr("detail.lang_intro"), 11, QFont::Normal, kit::muted_ink(), content));
        column->addWidget(pick_rows(facts));
        column->addSpacing(3);
        column->addWidget(section_line(content));
        column->addSpacing(3);
        auto* to_record = mode_switch_row("record-list", muted, i18n::tr("detail.to_record_only_title"),
                                          i18n::tr("detail.to_record_only_sub"), content);
        set_element_id(*to_record, "hv-lang-to-record");
        // Only forwards the request; this handler neither closes the popover nor touches
        // `m_shown`.
        connect(to_record, &kit::Button::clicked, this, [this] { m_header.to_record_only(); });
        column->addWidget(to_record);
        column->addWidget(
            header_label(i18n::tr("detail.lang_custom_hint"), 10.5, QFont::Normal, kit::muted_ink(), content));
    }
    // `content` has no parent until this call. The pieces above already belong to it, so the whole
    // tree is handed over at once.
    set_content(content);
}

}  // namespace halvet::ui
