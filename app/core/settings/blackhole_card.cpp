/*
 * Derives the whole card from the facts and feedback passed in, without touching the device
 * itself. The presence of the device picks the texts, the action and the button id together, so
 * they cannot disagree; the running flags then change only the button.
 */
#include "app/core/settings/blackhole_card.h"

#include "app/core/i18n/i18n.h"

#include <algorithm>

namespace halvet::settings {

BlackholeCard blackhole_card(const BlackholeFacts& facts, const Feedback& feedback) {
    using i18n::tr;
    BlackholeCard card;
    card.title = tr("settings.blackhole.card_title");
    // Follows busy alone. A caller that sets installing or uninstalling without busy gets a button
    // that shows progress and can still be pressed.
    card.button_enabled = !facts.busy;
    card.feedback = feedback_line_custom(feedback, "");
    if (facts.present) {
        card.badge = badge(ColorRole::Success, tr("settings.badge.installed"));
        card.blurb = tr("settings.blackhole.blurb_installed");
        card.note = tr("settings.blackhole.uninstall_note");
        card.action = BlackholeAction::Uninstall;
        card.button_id = "settings-uninstall-blackhole";
        // Only the flag of the offered action counts: with present and installing both true, the
        // button still reads as an idle uninstall.
        card.button_busy = facts.uninstalling;
        card.button_label =
            tr(facts.uninstalling ? "settings.blackhole.uninstalling_btn" : "settings.blackhole.uninstall_btn");
    } else {
        card.badge = badge(ColorRole::Warning, tr("settings.badge.not_installed"));
        card.blurb = tr("settings.blackhole.blurb_absent");
        card.action = BlackholeAction::Install;
        card.button_id = "settings-install-blackhole";
        card.button_busy = facts.installing;
        card.button_label =
            tr(facts.installing ? "settings.blackhole.installing_btn" : "settings.blackhole.install_btn");
    }
    return card;
}

bool is_user_cancelled(std::string_view error) {
    std::string lowered(error);
    // Lowers A to Z by hand, so the result does not depend on the C locale and other bytes pass
    // unchanged. "User canceled" and "User cancelled" both match, since the search stops at "user
    // cancel".
    std::ranges::transform(lowered, lowered.begin(),
                           [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    return lowered.find("-128") != std::string::npos || lowered.find("user cancel") != std::string::npos;
}

}  // namespace halvet::settings
