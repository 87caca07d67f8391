/*
 * Builds a row of icon buttons from a list of button descriptions and reports each click as the
 * button's kind. A sync compares the list, the accent and the language with what it last built,
 * and on a difference it clears the layout and creates the buttons anew, so no widget pointer
 * outlives a rebuild.
 */
#include "app/ui/main/detail/session_action_buttons.h"

#include "app/core/i18n/i18n.h"
#include "app/ui/kit/button.h"
#include "app/ui/kit/style.h"
#include "app/ui/main/detail/attributed_text.h"
#include "app/ui/shared/element_id.h"
#include "app/ui/shared/element_wrappers.h"

#include <QtWidgets/QHBoxLayout>

#include <memory>
#include <string>

namespace halvet::ui {

namespace detail_rules = windows::main::detail;

namespace {

// The favourite star's colour: a warm yellow the themes do not name.
constexpr std::uint32_t kFavoriteAccent = 0xf5b82eff;

// Drops the text up to the first slash and the last four characters: the 19 characters of the
// example give start 6 and length 19 - 6 - 4 = 9. The path must end in a three-letter extension
// with its dot; without a slash, npos + 1 wraps to 0 and the name starts at the front.
std::string icon_name(const std::string& path) {
    // "icons/flag-fill.svg" -> "flag-fill"
    const auto start = path.find('/') + 1;
    return path.substr(start, path.size() - start - 4);
}

}  // namespace

SessionActionButtons::SessionActionButtons(QWidget* parent) : QWidget(parent) {
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(0, 0, 0, 0);
    m_row->setSpacing(9);
}

void SessionActionButtons::sync(const std::vector<detail_rules::ActionButton>& buttons, std::uint32_t theirs_accent) {
    // The tooltips are set as the buttons are built: a switch of the language builds them again.
    const bool relabel = m_language.changed();
    if (buttons == m_shown && theirs_accent == m_accent && !relabel) {
        return;
    }
    m_shown = buttons;
    m_accent = theirs_accent;
    // takeAt only detaches an item; the widget it holds belongs to the parent, so both are
    // deleted.
    while (QLayoutItem* item = m_row->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const auto& button : buttons) {
        auto* widget = new kit::IconButton(nullptr);
        set_element_id(*widget, button.element_id);
        kit::Ink tint = kit::muted_ink();
        if (button.accent == detail_rules::ActionAccent::Theirs) {
            tint = packed_colour(theirs_accent);
        } else if (button.accent == detail_rules::ActionAccent::Favorite) {
            tint = packed_colour(kFavoriteAccent);
        }
        widget->sync({.icon = icon_name(button.icon_path),
                      .label = button.tip_key.empty() ? std::string() : i18n::tr(button.tip_key),
                      .checkable = button.kind == detail_rules::ActionKind::Assistant,
                      .checked = button.selected,
                      .tint = tint});
        const auto kind = button.kind;
        // The kind is captured by value, because `button` refers into the caller's list, which may
        // be gone by the time of a click.
        connect(widget, &kit::IconButton::clicked, this, [this, kind] { emit pressed(kind); });
        if (button.tip_id.empty()) {
            m_row->addWidget(widget);
            continue;
        }
        auto wrapped = with_tooltip(button.tip_id, QString::fromStdString(i18n::tr(button.tip_key)),
                                    std::unique_ptr<QWidget>(widget));
        // The wrapper owns the button until release hands it to the layout; without a wrapper the
        // row omits this button.
        if (wrapped) {
            m_row->addWidget(wrapped->release());
        }
    }
}

}  // namespace halvet::ui
