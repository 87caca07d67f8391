/*
 * Gives account errors their display text, adding the stored cause where the kind carries one, and
 * supplies the account that refuses each token request.
 */
#include "model-sdk/providers/sorvi_voice/account.h"

#include "base/result.h"

#include <fmt/format.h>

namespace halvet::sorvi_voice {

std::string AuthError::to_string() const {
    switch (kind) {
        case Kind::NotSignedIn:
            return "sign in to Sorvi Lab to use this service";
        case Kind::SessionExpired:
            return "the Sorvi Lab session has expired";
        case Kind::LoginCallbackFailed:
            return fmt::format("login callback failed: {}", detail);
        case Kind::RequestFailed:
            return fmt::format("Sorvi Lab request failed: {}", detail);
        case Kind::CredentialStorageFailed:
            return fmt::format("credential storage failed: {}", detail);
    }
    // Reached only if kind holds a value outside the enumerators; a new kind needs its own case
    // above.
    return {};
}

boost::asio::awaitable<Expected<std::string, AuthError>> SignedOutAccount::access_token() {
    co_return std::unexpected(AuthError::not_signed_in());
}

}  // namespace halvet::sorvi_voice
