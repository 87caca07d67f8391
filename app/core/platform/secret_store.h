// Long-lived secrets kept by the desktop's secret service, one item per account name under the application's
// service name.
//
//   auto store = make_keychain_secret_store("com.sorvilab.halvet");
//   if (auto stored = store->write("refresh_token", token); !stored) return stored.error();
//   Result<std::optional<std::string>> token = store->read("refresh_token");   // none: no item
//   store->remove("refresh_token");
//   if (auto ready = store->ready(); !ready) show(ready.error());   // before asking the user for anything to keep
//
// Calls block until the service answers; call them off the UI thread where that matters. Thread-safe.
#pragma once

#include "base/result.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace halvet {

class SecretStore {
public:
    virtual ~SecretStore() = default;
    // Creates or replaces the item.
    virtual Result<Ok> write(std::string_view account, std::string_view secret) = 0;
    // The item's bytes as stored (not checked as text), none when there is no item.
    virtual Result<std::optional<std::string>> read(std::string_view account) = 0;
    // Removing an absent item succeeds.
    virtual Result<Ok> remove(std::string_view account) = 0;
    // Whether a write could succeed at all: a keyring runs or can be started. Error: what is missing, for the user.
    virtual Result<Ok> ready() = 0;
};

// The desktop's Secret Service through QtKeychain; never its plain-text fallback.
std::shared_ptr<SecretStore> make_keychain_secret_store(std::string service);

inline constexpr std::string_view kNoKeyring =
    "no keyring is running. Signing in keeps its token in a Secret Service keyring (GNOME Keyring, KWallet or "
    "KeePassXC): start one and sign in again";

// Whether the session bus has a keyring that owns or can start a Secret Service name. Error: kNoKeyring. Blocks for
// one or two bus calls.
Result<Ok> keyring_reachable();

}  // namespace halvet
