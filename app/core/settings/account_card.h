// The cloud account card of the Model page: its state (signed in, saved sign-in, signed out) from the account held in
// memory and the cached answer of the secret store, and what it shows in each; and the account operations the view
// calls, as seams over the cloud account.
//
//   AccountServices account = AccountServices::over(sorvi_auth::shared(), opener);
//   AccountCard card = settings::account_card(account_state(email, stored_sign_in), email, pending, busy, feedback);
//
// Pure functions (texts in the current locale); any thread. The services' reads of the secret store block: the view
// runs them on the runtime's blocking pool.
#pragma once

#include "app/core/platform/desktop.h"
#include "app/core/services/sorvi_auth.h"
#include "app/core/settings/key_cards.h"
#include "app/core/settings/setting_rows.h"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace halvet::settings {

enum class AccountState { SignedIn, SavedSignIn, SignedOut };

// Signed in when the account in memory has an e-mail; else a saved sign-in when the secret store holds a refresh
// token; else (none, or an unreadable store) signed out.
AccountState account_state(const std::optional<std::string>& email, bool stored_sign_in);

struct AccountCard {
    std::string title;
    std::string description;
    BadgeModel badge;
    CardButton button;  // "settings-sorvi-logout" or "settings-sorvi-login"
    bool sign_out = false;
    TextLine feedback;
    bool feedback_shown = false;  // not while Idle

    friend bool operator==(const AccountCard&, const AccountCard&) = default;
};

AccountCard account_card(AccountState state, const std::optional<std::string>& email, bool pending, bool busy,
                         const Feedback& feedback);

struct AccountServices {
    // Runs on the runtime's blocking threads: it asks the secret store whether it can keep the token.
    std::function<sorvi_auth::AuthResult<sorvi_auth::LoginAttempt>()> begin_login;
    std::function<boost::asio::awaitable<sorvi_auth::AuthResult<sorvi_auth::AccountSnapshot>>(sorvi_auth::LoginAttempt)>
        complete_login;
    // The e-mail of the account held in memory; cheap, read at every sync.
    std::function<std::optional<std::string>()> email;
    // Whether the secret store holds a refresh token (a read failure counts as none); blocks.
    std::function<bool()> read_stored_sign_in;
    // Deletes the stored token and forgets the account in memory; blocks.
    std::function<void()> sign_out;
    std::shared_ptr<platform::UrlOpener> opener;

    // Every operation on `auth`, which must outlive the services' users.
    static AccountServices over(sorvi_auth::SorviAuth& auth, std::shared_ptr<platform::UrlOpener> opener);
};

}  // namespace halvet::settings
