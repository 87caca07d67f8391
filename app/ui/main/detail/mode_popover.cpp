/*
 * Fills the popover with one of two panels, each built whole from a set of facts, and passes
 * clicks on to the header controller. show_for is the way in: it remembers the facts, builds the
 * panel for their mode and hands it over as the new content. The click handlers change nothing in
 * the panel itself, so a new choice becomes visible when show_for is called again with facts that
 * differ. The remembered facts also serve a theme change, which builds the same panel anew.
 */
#include "app/ui/main/detail/mode_popover.h"

#include "app/core/i18n/i18n.h"
#include "app/core/i18n/lang_glyph.h"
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

#include <algorithm>
#include <utility>

namespace halvet::ui {

namespace rules = windows::main::detail;

ModePopover::ModePopover(rules::DetailHeaderController& header, QWidget* window)
    : kit::Popover("hv-mode-pop-catcher", window), m_header(header) {
    set_element_id(*panel(), "hv-mode-pop");
    panel()->layout()->setContentsMargins(15, 14, 15, 13);
    kit::apply_popover_shadow(*panel());
    // The content bakes the theme's colours in: a theme change builds it again.
    kit::on_style_change(this, [this] {
        // Taking the facts out leaves m_shown empty; otherwise show_for would find them equal and
        // keep the old colours. They go into a local first, so show_for does not assign m_shown
        // from itself. Before the first show_for there is nothing to rebuild.
        if (const auto shown = std::exchange(m_shown, std::nullopt)) {
            show_for(*shown);
        }
    });
}

// Equal facts leave the built widgets alone, so a repeated call costs one comparison. A difference
// in any field, even an accent, rebuilds the whole panel. Presenter is tested by name, and every
// other mode gets the record-only panel.
void ModePopover::show_for(const ModePopoverFacts& facts) {
    if (m_shown == facts) {
        return;
    }
    m_shown = facts;
    set_content(facts.mode == SessionMode::Presenter ? presenter_panel(facts) : record_only_panel(facts));
}

// Text only: nothing here calls the controller. The returned widget has no parent until show_for
// passes it to set_content.
QWidget* ModePopover::presenter_panel(const ModePopoverFacts& facts) {
    auto* content = new QWidget;
    QVBoxLayout* column = popover_column(*content);
    column->addWidget(
        icon_title_row("mic", 16, packed_colour(facts.self_accent), i18n::tr("detail.presenter_title"), content));
    column->addWidget(
        label_value_box(i18n::tr("detail.presenter_target_lang"), i18n::target_name(facts.translation_lang), content));
    column->addWidget(header_label(i18n::tr("detail.presenter_desc"), 11, QFont::Normal, kit::muted_ink(0.7), content));
    column->addWidget(
        header_label(i18n::tr("detail.presenter_switch_hint"), 10, QFont::Normal, kit::muted_ink(0.6), content));
    return content;
}

QWidget* ModePopover::record_only_panel(const ModePopoverFacts& facts) {
    auto* content = new QWidget;
    QVBoxLayout* column = popover_column(*content);
    const QColor muted = kit::role({"muted.foreground", "foreground"});
    column->addWidget(icon_title_row("record-list", 16, muted, i18n::tr("detail.record_only_title"), content));
    column->addWidget(label_value_box(i18n::tr("detail.transcribe_lang"), i18n::tr("detail.auto_detect"), content));
    column->addWidget(
        header_label(i18n::tr("detail.record_only_desc"), 11, QFont::Normal, kit::muted_ink(0.7), content));

    // The translation card takes the other side's accent while a target is chosen.
    const QColor card_accent = facts.record_langs.empty() ? muted : packed_colour(facts.peer_accent);
    column->addWidget(icon_title_row("globe", 15, card_accent, i18n::tr("detail.record_translate_title"), content));
    column->addWidget(
        header_label(i18n::tr("detail.record_translate_sub"), 10, QFont::Normal, kit::muted_ink(0.7), content));
    auto* targets = new QHBoxLayout;
    targets->setSpacing(6);
    for (std::size_t i = 0; i < i18n::TARGETS.size(); ++i) {
        // The click handler captures this string by value, because it runs long after this pass of
        // the loop has ended.
        const std::string code(i18n::TARGETS[i].code);
        // Membership in a list, so several targets can be highlighted together: two matching codes
        // in record_langs give two Secondary buttons, and an empty list leaves them all Ghost.
        const bool chosen = std::ranges::find(facts.record_langs, code) != facts.record_langs.end();
        auto* button = new kit::Button(content);
        set_element_id(*button, fmt::format("hv-record-lang-{}", i));
        button->sync(
            {.label = i18n::lang_glyph(code), .variant = chosen ? kit::Variant::Secondary : kit::Variant::Ghost});
        button->setFixedWidth(50);
        connect(button, &kit::Button::clicked, this, [this, code] { m_header.toggle_record_lang(code); });
        targets->addWidget(button);
    }
    // The stretch takes the width left over, which keeps the fixed 50 px buttons packed at the
    // start of the row.
    targets->addStretch(1);
    column->addLayout(targets);

    column->addWidget(
        header_label(i18n::tr("detail.record_engine"), 11, QFont::DemiBold, kit::muted_ink(0.7), content));
    auto* engines = new QHBoxLayout;
    engines->setSpacing(5);
    for (std::size_t i = 0; i < rules::kEngines.size(); ++i) {
        const ProviderKind kind = rules::kEngines[i];
        auto* button = new kit::Button(content);
        set_element_id(*button, fmt::format("hv-record-engine-{}", i));
        // Here a single value is compared, not a list as for the targets; an engine that kEngines
        // lacks would leave every button Ghost.
        button->sync({.label = std::string(rules::engine_label(kind)),
                      .variant = kind == facts.engine ? kit::Variant::Secondary : kit::Variant::Ghost});
        connect(button, &kit::Button::clicked, this, [this, kind] { m_header.pick_engine(kind); });
        engines->addWidget(button);
    }
    engines->addStretch(1);
    column->addLayout(engines);
    column->addWidget(
        header_label(i18n::tr("detail.record_engine_hint"), 10, QFont::Normal, kit::muted_ink(0.6), content));

    auto* to_translate =
        mode_switch_row("repeat", packed_colour(facts.peer_accent), i18n::tr("detail.to_translate_title"),
                        i18n::tr("detail.to_translate_sub"), content);
    set_element_id(*to_translate, "hv-mode-to-translate");
    connect(to_translate, &kit::Button::clicked, this, [this] { m_header.to_translate(); });
    column->addWidget(to_translate);
    return content;
}

}  // namespace halvet::ui
