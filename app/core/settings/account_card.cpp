/*
 * Decides what the cloud account card shows and wraps the account operations as callbacks.
 * `account_state` reduces the known facts to one state, `account_card` turns that state into texts
 * and a button, and `AccountServices::over` binds the callbacks to a live account object.
 */
#include "app/core/settings/account_card.h"

#include "app/core/i18n/i18n.h"

#include <utility>

namespace halvet::settings {

// The e-mail wins over the stored token; an account without an e-mail counts only as a saved
// sign-in, and only if a token is stored.
AccountState account_state(const std::optional<std::string>& email, bool stored_sign_in) {
    if (email) {
        return AccountState::SignedIn;
    }
    return stored_sign_in ? AccountState::SavedSignIn : AccountState::SignedOut;
}

AccountCard account_card(AccountState state, const std::optional<std::string>& email, bool pending, bool busy,
                         const Feedback& feedback) {
    using i18n::tr;
    AccountCard card;
    card.title = tr("settings.sorvi.account");
    switch (state) {
        case AccountState::SignedIn:
            // State and e-mail arrive separately, so a missing e-mail yields an empty badge text
            // and not an exception.
            card.badge = badge(ColorRole::Success, email.value_or(std::string()));
            break;
        case AccountState::SavedSignIn:
            card.badge = badge(ColorRole::Success, tr("settings.sorvi.saved_session"));
            break;
        case AccountState::SignedOut:
            card.badge = badge(ColorRole::Warning, tr("settings.sorvi.signed_out"));
            break;
    }
    // This flag picks both description and button, so a saved sign-in offers signing out, too.
    card.sign_out = state != AccountState::SignedOut;
    card.description = tr(card.sign_out ? "settings.sorvi.ready" : "settings.sorvi.login_required");
    if (card.sign_out) {
        card.button = {.id = "settings-sorvi-logout", .label = tr("settings.sorvi.sign_out"), .enabled = !busy};
    } else {
        // `pending` changes only the label; `busy` alone disables the button.
        card.button = {.id = "settings-sorvi-login",
                       .label = tr(pending ? "settings.sorvi.signing_in" : "settings.sorvi.sign_in"),
                       .enabled = !busy};
    }
    card.feedback = feedback_line_custom(feedback, "");
    card.feedback_shown = feedback.kind != FeedbackKind::Idle;
    return card;
}

AccountServices AccountServices::over(sorvi_auth::SorviAuth& auth, std::shared_ptr<platform::UrlOpener> opener) {
    return AccountServices{
        .begin_login = [&auth] { return auth.begin_login(); },
        .complete_login = [&auth](sorvi_auth::LoginAttempt attempt) { return auth.complete_login(std::move(attempt)); },
        .email = [&auth]() -> std::optional<std::string> {
            auto account = auth.account();
            return account ? account->email : std::nullopt;
        },
        .read_stored_sign_in =
            [&auth] {
                auto token = auth.load_refresh();
                // The outer value is missing when the read failed, the inner one when no token is
                // stored; both give false.
                return token.has_value() && token->has_value();
            },
        .sign_out = [&auth] { auth.sign_out_local(); },
        .opener = std::move(opener),
    };
}

}  // namespace halvet::settings
