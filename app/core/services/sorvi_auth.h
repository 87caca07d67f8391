// The Sorvi Lab cloud account: browser sign-in with a loopback callback and a PKCE challenge, the access token kept
// in memory and renewed before it runs out, the refresh token kept in the secret store across launches.
//
//   auto attempt = sorvi_auth::begin_login();                       // off the UI thread: asks the keyring
//   if (!attempt) show(sorvi_auth::login_error_text(attempt.error()));
//   desktop.open_url(attempt->login_url);
//   auto done = rt::shared().spawn(sorvi_auth::complete_login(std::move(*attempt)));   // waits for the browser
//   auto token = co_await sorvi_auth::access_token();               // before each cloud request
//
// The free functions use one process-wide `SorviAuth` on the desktop's secret store; tests make their own.
// Thread-safe. The in-memory state is behind one lock held only for a few reads or writes; a refresh is
// single-flight: callers that find no valid token at once await the one request, so a rotated refresh token is
// never sent twice.
#pragma once

#include "app/core/platform/secret_store.h"
#include "base/fd.h"
#include "base/log_sink.h"
#include "base/result.h"
#include "base/rt/rt.h"
#include "model-sdk/providers/sorvi_voice/account.h"

#include <boost/asio/awaitable.hpp>
#include <boost/url/url.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvet::sorvi_auth {

namespace asio = boost::asio;

using sorvi_voice::AuthError;
template <typename T>
using AuthResult = Expected<T, AuthError>;

inline constexpr std::string_view kApiBaseEnv = "HALVET_SORVI_API_BASE";
inline constexpr std::string_view kRefreshAccount = "refresh_token";
inline constexpr std::string_view kLoginPath = "/app/login";
inline constexpr std::string_view kCodeTokenPath = "/api/v1/app/token";
inline constexpr std::string_view kRefreshTokenPath = "/api/v1/token";
inline constexpr std::chrono::seconds kCallbackWait{180};
// A connection that sends nothing this long (a browser's preconnect) is dropped and the wait goes on.
inline constexpr std::chrono::seconds kCallbackRead{2};
inline constexpr std::chrono::seconds kTokenRequestLimit{20};
inline constexpr std::chrono::seconds kExpiryMargin{60};
// Longer lifetimes are taken as this one.
inline constexpr std::uint64_t kMaxExpiresInSeconds = 365ULL * 24 * 3600;
inline constexpr std::string_view kCallbackAnswerBody = "Signed in to Sorvi Lab. You can close this window.";

struct AccountSnapshot {
    // None when the cloud has not reported it.
    std::optional<std::string> email;
    friend bool operator==(const AccountSnapshot&, const AccountSnapshot&) = default;
};

struct TokenResponse {
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::uint64_t expires_in = 0;
    std::optional<std::string> email;
};

// Made by begin_login, consumed by complete_login; dropping it closes the listener.
struct LoginAttempt {
    std::string login_url;
    std::string code_verifier;
    std::uint16_t port = 0;
    fd::UniqueFd listener;  // bound to 127.0.0.1:port, listening
};

// The base address from the override variable when it is an absolute https URL or http to a loopback host (any other
// value is ignored with a warning), else the built-in one; trailing "/" removed. Error: no usable address.
Result<boost::urls::url> configured_base(std::optional<std::string> override_value, std::string_view variable,
                                         std::string_view built_in, LogSink* log);

// The authorization code of a callback request's first line. Errors: Callback "invalid HTTP request", "unexpected
// callback path", "authorization code is missing", or the URL parser's text.
AuthResult<std::string> parse_callback_request(std::string_view request);

// Base64url without padding of 32 random bytes (two v4 UUIDs), and its SHA-256 challenge the same way.
std::string make_code_verifier();
std::string code_challenge(std::string_view verifier);

// Strict: duplicate keys, missing required members and wrong types are errors; unknown members are ignored.
Result<TokenResponse> decode_token_response(std::string_view body);

// The text of a byte string that must be UTF-8; the error names the first bad sequence.
Result<std::string> checked_utf8(std::string bytes);

class SorviAuth final : public sorvi_voice::AccessTokenSource {
public:
    struct Options {
        std::shared_ptr<SecretStore> store;
        std::function<std::optional<std::string>(std::string_view)> environment;
        std::string built_in_api_base;
        std::string built_in_voice_base;
        LogSink* log = nullptr;
        // The TLS trust of token requests (tests add their CA).
        std::string extra_ca_pem;
    };

    explicit SorviAuth(Options options);

    Result<boost::urls::url> api_base() const;
    // The voice gateway, text generation and translation base ("HALVET_SORVI_VOICE_BASE" overrides it).
    Result<boost::urls::url> voice_base() const;

    AuthResult<LoginAttempt> begin_login() const;
    asio::awaitable<AuthResult<AccountSnapshot>> complete_login(LoginAttempt attempt);
    asio::awaitable<Expected<std::string, AuthError>> access_token() override;
    AuthResult<std::optional<std::string>> load_refresh() const;
    void sign_out_local();
    std::optional<AccountSnapshot> account() const;

    // Inner steps, public for their tests.
    asio::awaitable<AuthResult<std::string>> receive_callback(fd::UniqueFd listener);
    asio::awaitable<AuthResult<TokenResponse>> request_token(std::string url,
                                                             std::vector<std::pair<std::string, std::string>> fields);
    AuthResult<std::optional<AccountSnapshot>> install_token_response(const TokenResponse& response, rt::TimePoint now);
    std::optional<std::string> valid_access_token(rt::TimePoint now) const;

private:
    asio::awaitable<Expected<std::string, AuthError>> refresh(rt::TimePoint now);

    Options m_options;

    mutable std::mutex m_mutex;
    std::optional<std::string> m_access_token;
    std::optional<std::string> m_email;
    std::optional<rt::TimePoint> m_expiry;

    // Held across the refresh request, guarding the result of the last refresh; a caller that waited while another
    // refresh ran (the count moved) takes that result instead of sending the refresh token again.
    rt::Mutex<std::optional<Expected<std::string, AuthError>>> m_refresh_gate;
    std::atomic<std::uint64_t> m_refreshes{0};
};

// The process-wide account, on the desktop's secret store.
SorviAuth& shared();
std::shared_ptr<sorvi_voice::AccessTokenSource> shared_token_source();

Result<boost::urls::url> api_base();
Result<boost::urls::url> voice_base();
// Checks that the secret store can keep the token (a bus call or two), then opens the loopback listener.
AuthResult<LoginAttempt> begin_login();
// A failed sign-in's text for the user: a missing keyring in the user's language, which one to start included.
std::string login_error_text(const AuthError& error);
// A step of the sign-in run on the runtime, as the user reads it: nullopt when it succeeded; a task that ended
// without an answer failed the request.
template <typename T>
std::optional<std::string> failure_text(const rt::JoinResult<AuthResult<T>>& joined) {
    if (!joined) {
        return AuthError::request_failed(joined.error().text()).to_string();
    }
    if (!*joined) {
        return login_error_text(joined->error());
    }
    return std::nullopt;
}
asio::awaitable<AuthResult<AccountSnapshot>> complete_login(LoginAttempt attempt);
asio::awaitable<Expected<std::string, AuthError>> access_token();
AuthResult<std::optional<std::string>> load_refresh();
void sign_out_local();
std::optional<AccountSnapshot> account();

}  // namespace halvet::sorvi_auth
