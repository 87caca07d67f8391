// The browser-extension group's cards: the Chrome card (its text only: no extension ships, so there is no folder to
// reveal) and the pairing card with the control server's endpoint, the token and the MCP registration command.
//
//   PairingCard card = settings::extension_pairing_element(store.prefs());   // every render, from the live record
//   if (card.enabled) clipboard->setText(card.mcp_command);
//
// Thread rule: pure functions, any thread (texts in the current locale).
#pragma once

#include "app/core/shell/preferences.h"

#include <cstdint>
#include <string>

namespace halvet::settings {

inline constexpr std::uint16_t kControlPort = 17865;

struct ExtensionInstallCard {
    std::string title;
    std::string description;

    friend bool operator==(const ExtensionInstallCard&, const ExtensionInstallCard&) = default;
};
ExtensionInstallCard extension_install_element();

// "http://127.0.0.1:17865".
std::string control_endpoint();
// The command that registers the MCP endpoint with the Claude command-line tool, sending `token` as a bearer header.
std::string mcp_command(const std::string& token);

struct PairingCard {
    bool enabled = false;
    std::string hint;  // the only text while extension control is off
    std::string title;
    std::string description;
    std::string token;  // in full, as stored
    std::string copy_token_label;
    std::string endpoint_line;  // "Endpoint http://127.0.0.1:17865"
    std::string mcp_title;
    std::string copy_mcp_label;
    std::string mcp_description;
    std::string mcp_command;
    std::string regenerate_label;

    friend bool operator==(const PairingCard&, const PairingCard&) = default;
};
PairingCard extension_pairing_element(const AppPreferences& prefs);

}  // namespace halvet::settings
