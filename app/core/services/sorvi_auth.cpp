/*
 * Signs a user in to the cloud account through the browser and keeps an access token ready for
 * cloud requests. begin_login opens a loopback listener and builds the login address;
 * complete_login takes that attempt, waits for the browser's callback, trades the code for tokens
 * and installs them. After that access_token answers from memory, or goes through refresh, which
 * sends the stored refresh token and installs the answer the same way. Both paths meet in
 * install_token_response, which writes the secret store first and the mutex-guarded fields after.
 * The free functions at the end forward to one shared instance.
 */
#include "app/core/services/sorvi_auth.h"

#include "app/core/i18n/i18n.h"
#include "app/core/support/app_info.h"
#include "app/core/support/app_paths.h"
#include "app/core/support/logging.h"
#include "app/core/support/service_hosts.h"
#include "base/base64.h"
#include "base/json/json.h"
#include "base/result.h"
#include "base/sha256.h"
#include "base/text.h"
#include "base/url_path.h"
#include "base/uuid.h"
#include "model-sdk/net/form_encoding.h"
#include "model-sdk/net/http_stream.h"
#include "model-sdk/providers/sorvi_voice/gateway_url.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/write.hpp>
#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace halvet::sorvi_auth {

namespace asio = boost::asio;

namespace urls = boost::urls;
using tcp = asio::ip::tcp;
using ErrorCode = boost::system::error_code;

// The members without json::optional must be present, so a body lacking access_token or expires_in
// does not decode. An absent refresh_token or email stays nullopt, which install_token_response
// takes as "keep the one we have".
constexpr auto json_description(json::For<TokenResponse>) {
    return json::record<TokenResponse>("TokenResponse", json::field("access_token", &TokenResponse::access_token),
                                       json::field("refresh_token", &TokenResponse::refresh_token, json::optional),
                                       json::field("expires_in", &TokenResponse::expires_in),
                                       json::field("email", &TokenResponse::email, json::optional));
}

namespace {

// Turns standard base64 into the URL alphabet and drops the padding, so the text needs no escaping
// in a query. The bytes FB FF encode to "+/8=" and come out as "-_8".
std::string base64url(std::string_view bytes) {
    std::string text = base64::encode(bytes);
    while (!text.empty() && text.back() == '=') {
        text.pop_back();
    }
    std::ranges::replace(text, '+', '-');
    std::ranges::replace(text, '/', '_');
    return text;
}

// `path` as the whole path of `base`: only scheme, host and port of the base survive.
std::string address_on(const urls::url& base, std::string_view path) {
    urls::url address = base;
    // The base's own query must go, because begin_login appends "?" and its parameters straight to
    // the returned text.
    address.remove_query();
    address.remove_fragment();
    address.set_encoded_path(path);
    return std::string(address.buffer());
}

// The length is taken from the body constant, so the two cannot drift apart when the text changes.
// "Connection: close" matches receive_callback, which serves one request and then lets the socket
// go.
std::string callback_answer() {
    return fmt::format(
        "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: {}\r\nConnection: "
        "close\r\n\r\n{}",
        kCallbackAnswerBody.size(), kCallbackAnswerBody);
}

// Gives the failures on the way to the authorization code one error kind, apart from the
// request_failed errors of the token exchange that follows.
AuthError callback_error(std::string text) {
    return AuthError::login_callback_failed(std::move(text));
}

}  // namespace

Result<boost::urls::url> configured_base(std::optional<std::string> override_value, std::string_view variable,
                                         std::string_view built_in, LogSink* log) {
    // An override is used only if it passes each check; otherwise control falls through to the
    // built-in address, so a bad variable does not stop the sign-in by itself.
    if (override_value && text::is_valid_utf8(*override_value)) {
        const std::string_view text = url_path::trimmed(*override_value);
        if (auto parsed = urls::parse_absolute_uri(text); parsed && sorvi_voice::may_carry_token(text)) {
            // Logs scheme, host and port only. Path, query and any user name or password in the
            // override stay out of the log.
            log_to(sink_or_process(log), LogLevel::Warn, "sorvi_auth", "{} overrides the Sorvi Lab address: {}://{}",
                   variable, std::string_view(parsed->scheme()), std::string_view(parsed->encoded_host_and_port()));
            return urls::url(*parsed);
        }
        // Scheme and host only would do, but the value may be anything: say nothing of it.
        log_to(sink_or_process(log), LogLevel::Warn, "sorvi_auth",
               "{} ignored: not an https address or http to this machine", variable);
    }
    auto parsed = urls::parse_absolute_uri(url_path::trimmed(built_in));
    // An empty built-in address means none was configured. The error names the variable, since
    // setting it is the way to supply one.
    if (built_in.empty() || !parsed) {
        return errf("the Sorvi Lab address is not configured (set {})", variable);
    }
    return urls::url(*parsed);
}

AuthResult<std::string> parse_callback_request(std::string_view request) {
    // Only the first line counts: "GET /auth?code=abc HTTP/1.1" yields "abc". Text without a
    // newline is taken whole as that line, and only an empty request is refused here.
    const auto line_end = request.find('\n');
    if (line_end == std::string_view::npos && request.empty()) {
        return std::unexpected(callback_error("invalid HTTP request"));
    }
    std::string_view line = request.substr(0, line_end);
    if (line.ends_with('\r')) {
        line.remove_suffix(1);
    }
    // Splits on runs of whitespace, so repeated blanks give no empty words. The method and target
    // are required; the HTTP version may be missing, and the method itself is not looked at.
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < line.size()) {
        const auto start = line.find_first_not_of(" \t\v\f\r", at);
        if (start == std::string_view::npos) {
            break;
        }
        const auto end = std::min(line.find_first_of(" \t\v\f\r", start), line.size());
        words.push_back(line.substr(start, end - start));
        at = end;
    }
    if (words.size() < 2) {
        return std::unexpected(callback_error("invalid HTTP request"));
    }
    // The request target is only a path and query, while the parser wants an absolute URI. The
    // fixed host in front serves parsing alone and is not compared with anything.
    const std::string full = "http://127.0.0.1" + std::string(words[1]);
    auto url = urls::parse_absolute_uri(full);
    if (!url) {
        return std::unexpected(callback_error(url.error().message()));
    }
    if (url->path() != "/auth") {
        return std::unexpected(callback_error("unexpected callback path"));
    }
    for (auto& [name, value] : net::form_decode(std::string_view(url->encoded_query()))) {
        if (name == "code") {
            // The first "code" decides. If it is empty the loop ends and the request fails as
            // missing its code, even when a later "code" has a value.
            if (value.empty()) {
                break;
            }
            return value;
        }
    }
    return std::unexpected(callback_error("authorization code is missing"));
}

std::string make_code_verifier() {
    std::string bytes;
    // Two UUIDs of 16 bytes make 32 bytes, which encode to 44 characters with one "=" and leave 43
    // after stripping. That is the shortest verifier PKCE allows, so fewer bytes would not do.
    for (int i = 0; i < 2; ++i) {
        const auto uuid = Uuid::v4();
        bytes.append(reinterpret_cast<const char*>(uuid.bytes().data()), uuid.bytes().size());
    }
    return base64url(bytes);
}

std::string code_challenge(std::string_view verifier) {
    // The hash runs over the verifier's text, not over the bytes it encodes, because the server
    // hashes the text it later receives as code_verifier.
    const auto digest = sha256(verifier);
    return base64url(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

Result<TokenResponse> decode_token_response(std::string_view body) {
    return json::read<TokenResponse>(body);
}

Result<std::string> checked_utf8(std::string bytes) {
    // Walks one code point at a time, so "at" is the byte index where the first bad sequence
    // starts, and that index goes into the error.
    for (std::size_t at = 0; at < bytes.size();) {
        const auto point = text::decode_at(bytes, at);
        if (!point.valid) {
            // A sequence cut off by the end could still be completed: it is incomplete, not invalid.
            const bool truncated = at + point.length == bytes.size() && [&] {
                const auto lead = static_cast<unsigned char>(bytes[at]);
                // The length a lead byte promises: F0 and up 4, E0 and up 3, C2 and up 2. Bytes
                // below C2 cannot start a longer sequence and give 0. Text ending in E2 82 with a
                // reported length of 2 needs 3, so it counts as incomplete.
                const std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
                return need > point.length;
            }();
            if (truncated) {
                return errf("incomplete utf-8 byte sequence from index {}", at);
            }
            return errf("invalid utf-8 sequence of {} bytes from index {}", point.length, at);
        }
        at += point.length;
    }
    return bytes;
}

SorviAuth::SorviAuth(Options options) : m_options(std::move(options)) {}

Result<boost::urls::url> SorviAuth::api_base() const {
    // Without an environment function there is no override, and the built-in address is used.
    auto value = m_options.environment ? m_options.environment(kApiBaseEnv) : std::nullopt;
    return configured_base(std::move(value), kApiBaseEnv, m_options.built_in_api_base, m_options.log);
}

Result<boost::urls::url> SorviAuth::voice_base() const {
    auto value = m_options.environment ? m_options.environment(sorvi_voice::kVoiceBaseEnv) : std::nullopt;
    return configured_base(std::move(value), sorvi_voice::kVoiceBaseEnv, m_options.built_in_voice_base, m_options.log);
}

AuthResult<LoginAttempt> SorviAuth::begin_login() const {
    // Found out now, not after the whole browser round trip, when the token would have nowhere to go.
    if (auto ready = m_options.store->ready(); !ready) {
        return std::unexpected(AuthError::credential_storage_failed(ready.error()));
    }
    // SOCK_CLOEXEC keeps the listener out of programs started later, which would otherwise hold
    // the port open after this process closed it.
    fd::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener.valid()) {
        return std::unexpected(callback_error(std::strerror(errno)));
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port. The getsockname call below writes the chosen one
    // back into address, so it must come after bind and before the port is read.
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener.get(), 8) != 0 ||
        ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return std::unexpected(callback_error(std::strerror(errno)));
    }
    // On an error here the listener closes itself as it goes out of scope, and no half-made
    // attempt leaves this method.
    auto base = api_base();
    if (!base) {
        return std::unexpected(callback_error(base.error()));
    }
    LoginAttempt attempt;
    attempt.port = ntohs(address.sin_port);
    attempt.code_verifier = make_code_verifier();
    // Only the hash of the verifier goes into the address; the verifier stays in the attempt until
    // the token request. The port tells the login page where to send the browser back. The socket
    // is already listening, so a callback that comes before complete_login runs waits in the
    // queue.
    attempt.login_url = fmt::format("{}?{}", address_on(*base, kLoginPath),
                                    net::form_encode({{"challenge", code_challenge(attempt.code_verifier)},
                                                      {"scheme", "sorvilab"},
                                                      {"loopback_port", std::to_string(attempt.port)}}));
    attempt.listener = std::move(listener);
    return attempt;
}

asio::awaitable<AuthResult<std::string>> SorviAuth::receive_callback(fd::UniqueFd listener) {
    auto executor = co_await asio::this_coro::executor;
    rt::Clock& clock = rt::clock_of(executor);
    tcp::acceptor acceptor(executor);
    ErrorCode ec;
    // From here the acceptor owns the descriptor and closes it when this coroutine ends. Releasing
    // it from the UniqueFd prevents a second close.
    acceptor.assign(tcp::v4(), listener.release(), ec);
    if (ec) {
        co_return std::unexpected(callback_error(ec.message()));
    }
    // The deadline is set once, outside the loop, so dropped connections use up the wait and do
    // not extend it. If one is dropped after 30 of the 180 seconds, the next accept gets 150.
    const rt::TimePoint deadline = clock.now() + kCallbackWait;
    for (;;) {
        const rt::Duration left = deadline - clock.now();
        if (left <= rt::Duration::zero()) {
            co_return std::unexpected(callback_error("login timed out"));
        }
        tcp::socket socket(executor);
        // The lambda captures nothing and takes references as parameters, because a coroutine's
        // captures live in the lambda object, and this temporary one is gone before the body
        // resumes. The acceptor and socket outlive the await below.
        auto accepting = [](tcp::acceptor& a, tcp::socket& s) -> asio::awaitable<ErrorCode> {
            ErrorCode accept_ec;
            co_await a.async_accept(s, asio::redirect_error(asio::use_awaitable, accept_ec));
            co_return accept_ec;
        }(acceptor, socket);
        auto accepted = co_await rt::timeout(clock, left, std::move(accepting));
        if (!accepted) {
            co_return std::unexpected(callback_error("login timed out"));
        }
        if (*accepted) {
            co_return std::unexpected(callback_error(accepted->message()));
        }
        std::string buffer(8192, '\0');
        // One read of at most 8192 bytes is taken as the request. As with the accept, the
        // references go in as parameters so that they stay valid across the suspension.
        auto reading = [](tcp::socket& s, std::string& b) -> asio::awaitable<std::pair<ErrorCode, std::size_t>> {
            ErrorCode read_ec;
            const std::size_t n =
                co_await s.async_read_some(asio::buffer(b), asio::redirect_error(asio::use_awaitable, read_ec));
            co_return std::pair{read_ec, n};
        }(socket, buffer);
        auto read = co_await rt::timeout(clock, kCallbackRead, std::move(reading));
        if (!read || (read->first == asio::error::eof && read->second == 0)) {
            // Nothing sent (a browser opening a spare connection): drop it and wait for the real callback.
            continue;
        }
        if (read->first) {
            co_return std::unexpected(callback_error(read->first.message()));
        }
        // Cuts off the unused zero bytes, so that the UTF-8 check and the parser see only what the
        // browser sent.
        buffer.resize(read->second);
        auto request = checked_utf8(std::move(buffer));
        if (!request) {
            co_return std::unexpected(callback_error(request.error()));
        }
        auto code = parse_callback_request(*request);
        // Only a request with a code gets the answer page; on other errors the socket just closes.
        // A failed write is ignored because the code is already in hand and the sign-in can go on.
        if (code) {
            const std::string answer = callback_answer();
            ErrorCode ignored;
            co_await asio::async_write(socket, asio::buffer(answer),
                                       asio::redirect_error(asio::use_awaitable, ignored));
        }
        co_return code;
    }
}

// Shared by the code exchange and the refresh, which differ only in address and fields. It changes
// no account state; the caller installs the result.
asio::awaitable<AuthResult<TokenResponse>> SorviAuth::request_token(
    std::string url, std::vector<std::pair<std::string, std::string>> fields) {
    auto executor = co_await asio::this_coro::executor;
    net::HttpPostOptions options;
    options.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    options.total_timeout = kTokenRequestLimit;
    options.tls.extra_ca_pem = m_options.extra_ca_pem;
    auto posting = net::http_post(executor, std::move(url), net::form_encode(fields), std::move(options));
    auto response = co_await std::move(posting);
    if (!response) {
        co_return std::unexpected(AuthError::request_failed(response.error()));
    }
    const unsigned status = response->status();
    // A 401 gets its own kind, so callers can tell a refused code or refresh token from a network
    // or server failure. Its body is not read.
    if (status == 401) {
        co_return std::unexpected(AuthError::session_expired());
    }
    constexpr std::size_t kBodyLimit = 1 << 20;
    auto body = co_await response->read_body(kBodyLimit);
    // The status is checked before the body's own error, so a failed request is reported by its
    // HTTP status even if the body could not be read; the text then just ends empty. The limit
    // above is 1,048,576 bytes.
    if (status < 200 || status > 299) {
        co_return std::unexpected(
            AuthError::request_failed(fmt::format("HTTP {}: {}", net::status_line(status), body.value_or(""))));
    }
    if (!body) {
        co_return std::unexpected(AuthError::request_failed(body.error()));
    }
    auto decoded = decode_token_response(*body);
    if (!decoded) {
        co_return std::unexpected(AuthError::request_failed(decoded.error()));
    }
    co_return std::move(*decoded);
}

AuthResult<std::optional<AccountSnapshot>> SorviAuth::install_token_response(const TokenResponse& response,
                                                                             rt::TimePoint now) {
    // The store is written before memory changes and outside the lock. If the write fails, the old
    // access token, expiry and e-mail stay as they were. An answer without a refresh token leaves
    // the stored one in place.
    if (response.refresh_token) {
        if (auto stored = m_options.store->write(kRefreshAccount, *response.refresh_token); !stored) {
            return std::unexpected(AuthError::credential_storage_failed(stored.error()));
        }
    }
    std::lock_guard lock(m_mutex);
    m_access_token = response.access_token;
    // The lifetime is capped at 31,536,000 seconds before the conversion, since a huge unsigned
    // value would not fit the signed count of seconds or the addition to now.
    m_expiry = now + std::chrono::seconds(std::min(response.expires_in, kMaxExpiresInSeconds));
    if (response.email) {
        m_email = response.email;
    }
    // None means the e-mail is unknown, not that the install failed.
    return m_email ? std::optional<AccountSnapshot>(AccountSnapshot{m_email}) : std::nullopt;
}

std::optional<std::string> SorviAuth::valid_access_token(rt::TimePoint now) const {
    std::lock_guard lock(m_mutex);
    // With a lifetime of 3600 seconds and a margin of 60, the token is handed out up to second
    // 3539 and refused from 3540 on. The margin leaves a request time to arrive before the token
    // runs out.
    if (m_access_token && m_expiry && now + kExpiryMargin < *m_expiry) {
        return m_access_token;
    }
    return std::nullopt;
}

asio::awaitable<AuthResult<AccountSnapshot>> SorviAuth::complete_login(LoginAttempt attempt) {
    // Only the listener is moved out of the attempt; code_verifier is still needed for the token
    // request below.
    auto receiving = receive_callback(std::move(attempt.listener));
    auto code = co_await std::move(receiving);
    if (!code) {
        co_return std::unexpected(std::move(code.error()));
    }
    auto base = api_base();
    if (!base) {
        co_return std::unexpected(AuthError::request_failed(base.error()));
    }
    auto requesting =
        request_token(address_on(*base, kCodeTokenPath), {{"code", *code}, {"code_verifier", attempt.code_verifier}});
    auto response = co_await std::move(requesting);
    if (!response) {
        co_return std::unexpected(std::move(response.error()));
    }
    auto executor = co_await asio::this_coro::executor;
    // The clock is read after the answer has come, so the lifetime does not count from before the
    // wait for the browser.
    auto installed = install_token_response(*response, rt::clock_of(executor).now());
    if (!installed) {
        co_return std::unexpected(std::move(installed.error()));
    }
    // A good sign-in whose answer names no e-mail is still a sign-in; the e-mail stays unknown.
    co_return installed->value_or(AccountSnapshot{});
}

asio::awaitable<Expected<std::string, AuthError>> SorviAuth::access_token() {
    auto executor = co_await asio::this_coro::executor;
    rt::Clock& clock = rt::clock_of(executor);
    if (auto token = valid_access_token(clock.now())) {
        co_return std::move(*token);
    }
    // The count must be read before waiting on the gate. Callers A and B both read 0; A refreshes
    // and raises it to 1; B then gets the gate, sees 1 and takes A's result, an error included. A
    // caller arriving after a failure reads 1, finds it unchanged and tries again.
    const std::uint64_t seen = m_refreshes.load();
    auto locking = m_refresh_gate.lock();
    auto gate = co_await std::move(locking);
    if (m_refreshes.load() != seen && gate->has_value()) {
        co_return **gate;
    }
    // The time is read again because the wait for the gate may have been long.
    auto refreshing = refresh(clock.now());
    auto result = co_await std::move(refreshing);
    *gate = result;
    // Raised while the gate is still held, so a waiter that sees a new count also finds the result
    // stored with it.
    ++m_refreshes;
    co_return result;
}

asio::awaitable<Expected<std::string, AuthError>> SorviAuth::refresh(rt::TimePoint now) {
    // Checked again under the gate: another refresh may have finished between the caller's first
    // check and its reading of the count, and then no request is needed.
    if (auto token = valid_access_token(now)) {
        co_return std::move(*token);
    }
    auto stored = load_refresh();
    if (!stored) {
        co_return std::unexpected(std::move(stored.error()));
    }
    if (!*stored) {
        co_return std::unexpected(AuthError::not_signed_in());
    }
    auto base = api_base();
    if (!base) {
        co_return std::unexpected(AuthError::request_failed(base.error()));
    }
    auto requesting = request_token(address_on(*base, kRefreshTokenPath), {{"refresh_token", **stored}});
    auto response = co_await std::move(requesting);
    if (!response) {
        co_return std::unexpected(std::move(response.error()));
    }
    auto executor = co_await asio::this_coro::executor;
    const rt::TimePoint received = rt::clock_of(executor).now();
    if (auto installed = install_token_response(*response, received); !installed) {
        co_return std::unexpected(std::move(installed.error()));
    }
    // Read back through the same margin rule instead of returning the response directly. A token
    // that lives 60 seconds or less fails it, and the caller gets session_expired.
    if (auto token = valid_access_token(received)) {
        co_return std::move(*token);
    }
    co_return std::unexpected(AuthError::session_expired());
}

AuthResult<std::optional<std::string>> SorviAuth::load_refresh() const {
    auto stored = m_options.store->read(kRefreshAccount);
    // A store that cannot be read counts as holding no token, so refresh reports not_signed_in for
    // both. Only a stored value that is not UTF-8 is an error.
    if (!stored || !*stored) {
        return std::optional<std::string>();
    }
    auto text = checked_utf8(std::move(**stored));
    if (!text) {
        return std::unexpected(AuthError::credential_storage_failed(text.error()));
    }
    return std::optional<std::string>(std::move(*text));
}

// Forgets the account on this machine only; no request goes to the cloud. The store is cleared
// before the lock is taken, so slow keyring calls do not hold up readers of the token.
void SorviAuth::sign_out_local() {
    // Signing out goes on locally even when the keyring keeps the token.
    (void)m_options.store->remove(kRefreshAccount);
    std::lock_guard lock(m_mutex);
    m_access_token.reset();
    m_email.reset();
    m_expiry.reset();
}

// None does not prove that nobody is signed in. The e-mail lives in memory only, so after a launch
// it is unknown until a token response names it.
std::optional<AccountSnapshot> SorviAuth::account() const {
    std::lock_guard lock(m_mutex);
    return m_email ? std::optional<AccountSnapshot>(AccountSnapshot{m_email}) : std::nullopt;
}

namespace {

// Holds no state and looks up the shared account on each call, so the objects made by
// shared_token_source can be created and dropped freely.
struct SharedSource final : sorvi_voice::AccessTokenSource {
    asio::awaitable<Expected<std::string, AuthError>> access_token() override {
        auto fetching = shared().access_token();
        co_return co_await std::move(fetching);
    }
};

}  // namespace

SorviAuth& shared() {
    // Never destroyed: work on the runtime's pools may still read the secret store while the process exits.
    static SorviAuth& instance = *new SorviAuth(SorviAuth::Options{
        .store = make_keychain_secret_store(std::string(app_info::kBundleId)),
        .environment = app_paths::Environment::process().variable,
        .built_in_api_base = built_in_service_hosts().at(ServiceHost::CloudAccount),
        .built_in_voice_base = built_in_service_hosts().at(ServiceHost::CloudGateway),
        .log = nullptr,
    });
    return instance;
}

std::shared_ptr<sorvi_voice::AccessTokenSource> shared_token_source() {
    return std::make_shared<SharedSource>();
}

Result<boost::urls::url> api_base() {
    return shared().api_base();
}
Result<boost::urls::url> voice_base() {
    return shared().voice_base();
}
AuthResult<LoginAttempt> begin_login() {
    return shared().begin_login();
}

std::string login_error_text(const AuthError& error) {
    // Only this exact detail text has a translated message; other storage failures and the other
    // kinds show the error's own wording.
    if (error.kind == AuthError::Kind::CredentialStorageFailed && error.detail == kNoKeyring) {
        return i18n::tr("settings.sorvi.no_keyring");
    }
    return error.to_string();
}

asio::awaitable<AuthResult<AccountSnapshot>> complete_login(LoginAttempt attempt) {
    auto completing = shared().complete_login(std::move(attempt));
    co_return co_await std::move(completing);
}
asio::awaitable<Expected<std::string, AuthError>> access_token() {
    auto fetching = shared().access_token();
    co_return co_await std::move(fetching);
}
AuthResult<std::optional<std::string>> load_refresh() {
    return shared().load_refresh();
}
void sign_out_local() {
    shared().sign_out_local();
}
std::optional<AccountSnapshot> account() {
    return shared().account();
}

}  // namespace halvet::sorvi_auth
