// What the voice gateway needs of the Sorvi Lab cloud account: a fresh access token per session opening, or the
// account error with its fixed display text.
//
//   auto token = co_await account.access_token();
//   if (!token) return report(token.error().to_string());   // "sign in to Sorvi Lab to use this service"
//
// AuthError is a plain value. AccessTokenSource implementations are thread-safe.
#pragma once

#include "base/result.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <string>

namespace halvet::sorvi_voice {

struct AuthError {
    enum class Kind : std::uint8_t {
        NotSignedIn,
        SessionExpired,
        LoginCallbackFailed,
        RequestFailed,
        CredentialStorageFailed,
    };
    Kind kind = Kind::NotSignedIn;
    std::string detail;  // the cause of the last three

    static AuthError not_signed_in() { return {Kind::NotSignedIn, {}}; }
    static AuthError session_expired() { return {Kind::SessionExpired, {}}; }
    static AuthError login_callback_failed(std::string cause) { return {Kind::LoginCallbackFailed, std::move(cause)}; }
    static AuthError request_failed(std::string cause) { return {Kind::RequestFailed, std::move(cause)}; }
    static AuthError credential_storage_failed(std::string cause) {
        return {Kind::CredentialStorageFailed, std::move(cause)};
    }

    std::string to_string() const;
    friend bool operator==(const AuthError&, const AuthError&) = default;
};

class AccessTokenSource {
public:
    virtual ~AccessTokenSource() = default;
    // The signed-in account's access token, refreshed when the kept one has expired.
    virtual boost::asio::awaitable<Expected<std::string, AuthError>> access_token() = 0;
};

// The account while nobody can sign in: every request answers "sign in to Sorvi Lab to use this service".
class SignedOutAccount final : public AccessTokenSource {
public:
    boost::asio::awaitable<Expected<std::string, AuthError>> access_token() override;
};

}  // namespace halvet::sorvi_voice
