/*
 * Builds the texts of the extension cards from the current language and the preferences. The
 * endpoint line and the registration command take their port from the same constant, so they stay
 * in step.
 */
#include "app/core/settings/extension_cards.h"

#include "app/core/i18n/i18n.h"

#include <fmt/format.h>

namespace halvet::settings {

ExtensionInstallCard extension_install_element() {
    return {i18n::tr("settings.extension.install"), i18n::tr("settings.extension.install_desc")};
}

std::string control_endpoint() {
    return fmt::format("http://127.0.0.1:{}", kControlPort);
}

std::string mcp_command(const std::string& token) {
    return fmt::format(
        "claude mcp add --transport http halvet http://127.0.0.1:{}/mcp --header \"Authorization: Bearer {}\"",
        kControlPort, token);
}

PairingCard extension_pairing_element(const AppPreferences& prefs) {
    using i18n::tr;
    PairingCard card;
    // While control is off the card carries the hint alone. The stored token is left out, although
    // the preferences may still hold one from an earlier use.
    if (!prefs.extension_control_enabled) {
        card.hint = tr("settings.extension.disabled_hint");
        return card;
    }
    card.enabled = true;
    card.title = tr("settings.extension.pairing_title");
    card.description = tr("settings.extension.pairing_desc");
    card.token = prefs.extension_control_token;
    card.copy_token_label = tr("settings.extension.copy");
    card.endpoint_line = fmt::format("{} {}", tr("settings.extension.endpoint"), control_endpoint());
    card.mcp_title = tr("settings.extension.mcp_title");
    card.copy_mcp_label = tr("settings.extension.mcp_copy");
    card.mcp_description = tr("settings.extension.mcp_desc");
    // The command embeds the token, so a card built before the token is regenerated still copies
    // the old one. Build a new card after each change.
    card.mcp_command = mcp_command(prefs.extension_control_token);
    card.regenerate_label = tr("settings.extension.regenerate");
    return card;
}

}  // namespace halvet::settings
