/*
 * Exercises the Sorvi sign-in from address configuration to token storage: building the login
 * address, receiving the browser's callback on a loopback port, exchanging the code for tokens,
 * refreshing them and signing out. Apart from the tables for configured_base and
 * parse_callback_request, the tests build a Cloud, which joins an account to a fake secret store,
 * a loopback HTTP server and a test runtime. Coroutines advance only while the test pumps that
 * runtime or moves its clock, so a blocking browser call runs on a second thread. A login goes
 * through begin_login first, whose attempt is then moved into receive_callback or complete_login.
 */
#include "app/core/services/sorvi_auth.h"

#include "app/core/testing/fake_secret_store.h"
#include "base/result.h"
#include "base/rt/test_runtime.h"
#include "base/sha256.h"
#include "testing/fake_browser.h"
#include "testing/http_loopback_server.h"
#include "testing/recording_log_sink.h"

#include <boost/url/parse.hpp>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <future>
#include <map>
#include <string>

namespace halvet::sorvi_auth {
namespace {

using halvet::testing::FakeSecretStore;
using halvet::testing::HttpLoopbackServer;
using halvet::testing::HttpPeer;
using halvet::testing::HttpReply;
using halvet::testing::pump_until;

// The body is exactly 50 bytes, as Content-Length states. The tests compare the whole answer byte
// for byte, so a change of the text has to change that number too.
constexpr std::string_view kCallbackAnswer =
    "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 50\r\nConnection: close\r\n\r\n"
    "Signed in to Sorvi Lab. You can close this window.";

// Assigning the header list replaces whatever with_status had put there, so the JSON content type
// is the only header set here.
HttpReply token_reply(std::string json) {
    HttpReply reply = HttpReply::with_status(200, std::move(json));
    reply.headers = {{"Content-Type", "application/json"}};
    return reply;
}

// The cloud's token endpoints on a loopback server, and an account pointed at them.
struct Cloud {
    // The server has to start first, because its address becomes the account's built-in API base.
    // The options keep the address of log and a lambda that captures this, so a Cloud has to stay
    // where it was built.
    Cloud() {
        server = HttpLoopbackServer::start({}).value();
        auth = std::make_unique<SorviAuth>(SorviAuth::Options{
            .store = store,
            .environment = [this](std::string_view name) -> std::optional<std::string> {
                // The map is searched when the account asks, not when it is built, so a test can
                // change env afterwards and the next call sees it. The key is copied into a string
                // because this map has no lookup by string_view.
                auto it = env.find(std::string(name));
                return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
            },
            .built_in_api_base = server->url(""),
            .built_in_voice_base = "https://voice.test",
            .log = &log,
        });
    }

    // Drives a coroutine to its end on the test's own thread. The joined result has two layers:
    // the outer one tells whether the task itself completed, the inner one is the T it returned,
    // which may hold an AuthError.
    template <typename T>
    T run(asio::awaitable<T> task) {
        auto handle = runtime.spawn(std::move(task));
        // EXPECT is used here because ASSERT returns without a value and so would not compile in a
        // function that returns T.
        EXPECT_TRUE(pump_until(runtime, [&] { return handle.is_finished(); }));
        auto result = handle.join_blocking();
        EXPECT_TRUE(result.has_value());
        return std::move(*result);
    }

    // Takes the token the way a caller would: from memory while it is valid, otherwise through a
    // refresh with the stored token, which sends a request to the server.
    Expected<std::string, AuthError> token() { return run(auth->access_token()); }

    // Stands in for the process environment, so the tests neither read nor alter the real one.
    std::map<std::string, std::string> env;
    std::shared_ptr<FakeSecretStore> store = std::make_shared<FakeSecretStore>();
    halvet::testing::RecordingLogSink log;
    std::unique_ptr<HttpLoopbackServer> server;
    std::unique_ptr<SorviAuth> auth;
    // Declared last so that it is destroyed first: tasks still held by the runtime go away before
    // the account, server and store they refer to.
    rt::TestRuntime runtime;
};

TEST(SorviAuth, BaseOverrideTable) {
    struct Case {
        std::optional<std::string> value;
        std::string built_in;
        std::string expected;  // "error" when there is no usable address
        // True for every row in which the variable is set, accepted or refused: an override that
        // takes effect is logged as well. Only the unset rows stay silent.
        bool warns;
    };
    const Case cases[] = {
        {"https://cloud.test///", "https://default.test", "https://cloud.test", true},
        {"https://cloud.test/base/", "https://default.test", "https://cloud.test/base", true},
        {"http://127.0.0.1:8080", "https://default.test", "http://127.0.0.1:8080", true},
        {"http://localhost:9", "https://default.test", "http://localhost:9", true},
        {"http://cloud.test", "https://default.test", "https://default.test", true},  // plain http off this machine
        {"not a url", "https://default.test", "https://default.test", true},
        {"", "https://default.test/", "https://default.test", true},
        {std::nullopt, "https://default.test", "https://default.test", false},
        {std::nullopt, "", "error", false},
        {"http://cloud.test", "", "error", true},
    };
    for (const Case& c : cases) {
        // A new sink for each row, so that lines logged by an earlier row cannot satisfy the check
        // for this one.
        halvet::testing::RecordingLogSink log;
        auto base = configured_base(c.value, kApiBaseEnv, c.built_in, &log);
        if (c.expected == "error") {
            ASSERT_FALSE(base) << c.value.value_or("(unset)");
            EXPECT_EQ(base.error(), "the Sorvi Lab address is not configured (set HALVET_SORVI_API_BASE)");
        } else {
            ASSERT_TRUE(base) << c.value.value_or("(unset)");
            EXPECT_EQ(base->buffer(), c.expected) << c.value.value_or("(unset)");
        }
        EXPECT_EQ(!log.lines().empty(), c.warns) << c.value.value_or("(unset)");
    }
}

// Computes the expected challenge independently of the code under test: SHA-256 of the verifier's
// characters, then base64 in the URL-safe alphabet without padding. A digest of 32 bytes encodes
// to 44 characters ending in one '=', which leaves 43.
std::string openssl_challenge(const std::string& verifier) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EXPECT_EQ(EVP_Digest(verifier.data(), verifier.size(), digest, &length, EVP_sha256(), nullptr), 1);
    // EVP_EncodeBlock also writes a terminating NUL, so a 32-byte digest needs 45 bytes here. The
    // returned length does not count that NUL.
    unsigned char encoded[64] = {};
    const int n = EVP_EncodeBlock(encoded, digest, static_cast<int>(length));
    std::string text(reinterpret_cast<char*>(encoded), static_cast<std::size_t>(n));
    for (char& c : text) {
        c = c == '+' ? '-' : c == '/' ? '_' : c;
    }
    while (text.ends_with('=')) {
        text.pop_back();
    }
    return text;
}

// Setting the voice variable must not move the API base. The second value is refused for its ws
// scheme, and the account then returns to the built-in voice address instead of keeping the
// earlier override.
TEST(SorviAuth, EachBaseReadsItsOwnVariable) {
    Cloud cloud;
    cloud.env["HALVET_SORVI_VOICE_BASE"] = "http://127.0.0.1:9/";
    EXPECT_EQ(cloud.auth->voice_base().value().buffer(), "http://127.0.0.1:9");
    EXPECT_EQ(cloud.auth->api_base().value().buffer(), cloud.server->url(""));
    cloud.env["HALVET_SORVI_VOICE_BASE"] = "ws://voice.elsewhere";
    EXPECT_EQ(cloud.auth->voice_base().value().buffer(), "https://voice.test");
}

TEST(SorviAuth, LoginAddressCarriesTheChallengeOfItsVerifier) {
    Cloud cloud;
    // Only the origin of the base is used for the login page: its path and query must both
    // disappear, leaving "/app/login" with the login's own parameters.
    cloud.env["HALVET_SORVI_API_BASE"] = "http://127.0.0.1:7/ignored/path?x=1";
    auto attempt = cloud.auth->begin_login();
    ASSERT_TRUE(attempt) << attempt.error().to_string();
    auto url = boost::urls::parse_absolute_uri(attempt->login_url);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->host(), "127.0.0.1");
    EXPECT_EQ(url->path(), "/app/login");
    // The vector catches a wrong order as well as extra or repeated parameters, which the map
    // alone would hide because a repeated key overwrites its earlier value.
    std::vector<std::string> names;
    std::map<std::string, std::string> values;
    for (auto param : url->params()) {
        names.push_back(param.key);
        values[param.key] = param.value;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"challenge", "scheme", "loopback_port"}));
    EXPECT_EQ(values["scheme"], "sorvilab");
    EXPECT_EQ(values["loopback_port"], std::to_string(attempt->port));
    // Both texts are 43 characters of the URL-safe alphabet, so they can stand in a query or a
    // form body without escaping.
    for (const std::string& text : {attempt->code_verifier, values["challenge"]}) {
        EXPECT_EQ(text.size(), 43U);
        EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos)
            << text;
    }
    EXPECT_EQ(values["challenge"], openssl_challenge(attempt->code_verifier));
    // A second verifier must differ from the first, since each login needs its own secret.
    EXPECT_NE(make_code_verifier(), attempt->code_verifier);
}

// Without a keyring the token of a sign-in would have nowhere to go: the sign-in stops before the browser opens and
// says what is missing.
TEST(SorviAuth, SignInWithoutAKeyringStopsBeforeTheBrowser) {
    Cloud cloud;
    // Makes the store report that it is not ready. The detail must reach the user's message
    // unchanged, behind the prefix for storage failures.
    cloud.store->fail_ready = std::string(kNoKeyring);
    auto attempt = cloud.auth->begin_login();
    ASSERT_FALSE(attempt);
    EXPECT_EQ(attempt.error().to_string(), "credential storage failed: " + std::string(kNoKeyring));
    // The same account succeeds once the store is ready, so the earlier failure must not be
    // remembered.
    cloud.store->fail_ready.reset();
    EXPECT_TRUE(cloud.auth->begin_login());
}

// Only the request line matters, and it is read leniently: the method is not checked, repeated
// spaces are skipped, and the line may end in CRLF, a bare LF or nothing. The path must be exactly
// "/auth". Both "%20" and "+" decode to a space. The first code parameter decides even when it is
// empty, so "code=&code=later" is a missing code.
TEST(SorviAuth, CallbackRequestTable) {
    struct Case {
        std::string request;
        Expected<std::string, std::string> outcome;  // the code, or the error's detail
    };
    const Case cases[] = {
        {"GET /auth?code=abc HTTP/1.1\r\nHost: x\r\n\r\n", "abc"},
        {"GET /auth?state=x&code=a%20b HTTP/1.1\r\n", "a b"},
        {"GET /auth?code=a+b&code=second HTTP/1.1\n", "a b"},
        {"POST  /auth?code=z   HTTP/1.0", "z"},
        {"GET /auth?code= HTTP/1.1\r\n", std::unexpected("authorization code is missing")},
        {"GET /auth?code=&code=later HTTP/1.1\r\n", std::unexpected("authorization code is missing")},
        {"GET /auth?state=x HTTP/1.1\r\n", std::unexpected("authorization code is missing")},
        {"GET /favicon.ico HTTP/1.1\r\n", std::unexpected("unexpected callback path")},
        {"GET /auth/?code=abc HTTP/1.1\r\n", std::unexpected("unexpected callback path")},
        {"GET\r\n", std::unexpected("invalid HTTP request")},
        {"", std::unexpected("invalid HTTP request")},
    };
    for (const Case& c : cases) {
        auto code = parse_callback_request(c.request);
        if (c.outcome) {
            ASSERT_TRUE(code) << c.request << ": " << code.error().to_string();
            EXPECT_EQ(*code, *c.outcome) << c.request;
        } else {
            ASSERT_FALSE(code) << c.request;
            // The table holds only the detail; the error's kind must be the failed login callback
            // in every refused row.
            EXPECT_EQ(code.error(), AuthError::login_callback_failed(c.outcome.error())) << c.request;
        }
    }
}

// One complete request ends the wait, whether or not it carries a code. A refused request gets no
// bytes back, only a closed connection, and the login fails instead of waiting for another
// request.
TEST(SorviAuth, OnlyAValidCallbackIsAnsweredAndTheFirstRequestDecides) {
    struct Case {
        std::string first_line;
        bool answered;
    };
    const Case cases[] = {
        {"GET /auth?code=abc HTTP/1.1", true},
        {"GET /favicon.ico HTTP/1.1", false},
        {"GET /auth HTTP/1.1", false},
    };
    for (const Case& c : cases) {
        Cloud cloud;
        auto attempt = cloud.auth->begin_login().value();
        // Read before the listener is moved out of the attempt, because the browser side still
        // needs the port.
        const auto port = attempt.port;
        auto handle = cloud.runtime.spawn(cloud.auth->receive_callback(std::move(attempt.listener)));
        // The browser call blocks until it has its answer, while the receiving coroutine runs only
        // when this thread pumps the runtime. Called on this thread, it would wait for itself.
        auto answer = std::async(std::launch::async, [&] { return halvet::testing::browse(port, c.first_line); });
        ASSERT_TRUE(pump_until(cloud.runtime, [&] { return handle.is_finished(); }));
        auto code = handle.join_blocking().value();
        EXPECT_EQ(code.has_value(), c.answered) << c.first_line;
        EXPECT_EQ(answer.get().value(), c.answered ? std::string(kCallbackAnswer) : "") << c.first_line;
        // The listener is closed whatever the outcome.
        EXPECT_FALSE(halvet::testing::preconnect(port)) << c.first_line;
    }
}

// A browser may open a connection in advance and send nothing on it. Such a connection must be
// dropped after a while without ending the login, unlike a complete but wrong request.
TEST(SorviAuth, ASilentPreconnectIsDroppedAndTheRealCallbackStillCounts) {
    Cloud cloud;
    auto attempt = cloud.auth->begin_login().value();
    const auto port = attempt.port;
    auto handle = cloud.runtime.spawn(cloud.auth->receive_callback(std::move(attempt.listener)));
    // Both connections wait in the listen queue in this order; the real one has already sent its request.
    auto spare = halvet::testing::preconnect(port).value();
    auto real = halvet::testing::preconnect(port).value();
    ASSERT_TRUE(halvet::testing::send_request(real, port, "GET /auth?code=real HTTP/1.1"));
    // After 19 steps of 100 ms, 1.9 seconds on the runtime's clock, the receiver must still be
    // waiting on the silent connection, although the real request is already queued behind it.
    for (int step = 0; step < 19; ++step) {
        cloud.runtime.advance(std::chrono::milliseconds(100));
    }
    EXPECT_FALSE(handle.is_finished());
    // Allows at most 2 more seconds, so the silent connection has to be given up before 3.9
    // seconds in all.
    for (int step = 0; step < 20 && !handle.is_finished(); ++step) {
        cloud.runtime.advance(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(pump_until(cloud.runtime, [&] { return handle.is_finished(); }));
    EXPECT_EQ(handle.join_blocking().value(), "real");
    EXPECT_EQ(halvet::testing::read_answer(real).value(), kCallbackAnswer);
    // The dropped connection is closed without an answer; only the one that brought the code gets
    // the page.
    EXPECT_EQ(halvet::testing::read_answer(spare).value(), "");
}

// Checks the limit to the millisecond: still waiting at 179999 ms, finished at 180000 ms. The
// token endpoint must not be asked, since there is no code to exchange.
TEST(SorviAuth, NoCallbackWithin180SecondsTimesOut) {
    Cloud cloud;
    auto attempt = cloud.auth->begin_login().value();
    auto handle = cloud.runtime.spawn(cloud.auth->complete_login(std::move(attempt)));
    cloud.runtime.advance(std::chrono::milliseconds(179999));
    EXPECT_FALSE(handle.is_finished());
    cloud.runtime.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(pump_until(cloud.runtime, [&] { return handle.is_finished(); }));
    EXPECT_EQ(handle.join_blocking().value(), std::unexpected(AuthError::login_callback_failed("login timed out")));
    EXPECT_TRUE(cloud.server->requests().empty());
}

// The whole sign-in: callback, code exchange, tokens installed; an answer without an e-mail is still a sign-in.
TEST(SorviAuth, SignInExchangesTheCodeAndKeepsTheRefreshTokenInTheStore) {
    Cloud cloud;
    // The unknown member "extra" must be ignored, and the missing e-mail must not fail the
    // exchange.
    cloud.server->push(token_reply(R"({"access_token":"at1","refresh_token":"rt1","expires_in":3600,"extra":[1]})"));
    auto attempt = cloud.auth->begin_login().value();
    const auto port = attempt.port;
    // Copied before the move, because the request body is compared with it later.
    const auto verifier = attempt.code_verifier;
    auto handle = cloud.runtime.spawn(cloud.auth->complete_login(std::move(attempt)));
    auto answer =
        std::async(std::launch::async, [&] { return halvet::testing::browse(port, "GET /auth?code=c+1 HTTP/1.1"); });
    ASSERT_TRUE(pump_until(cloud.runtime, [&] { return handle.is_finished(); }));
    auto signed_in = handle.join_blocking().value();
    ASSERT_TRUE(signed_in) << signed_in.error().to_string();
    EXPECT_EQ(signed_in->email, std::nullopt);
    EXPECT_EQ(answer.get().value(), kCallbackAnswer);

    auto request = cloud.server->wait_request();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/api/v1/app/token");
    // The "+" of the callback is decoded to a space and encoded as "+" again. Had it been taken
    // literally, the body would carry "%2B".
    EXPECT_EQ(request.body, "code=c+1&code_verifier=" + verifier);
    EXPECT_EQ(request.header("content-type"), "application/x-www-form-urlencoded");
    EXPECT_FALSE(request.has_header("authorization"));
    EXPECT_EQ(cloud.store->item("refresh_token"), "rt1");
    // Empty although the sign-in succeeded: the account snapshot needs an e-mail, and none is
    // known yet.
    EXPECT_EQ(cloud.auth->account(), std::nullopt);
    // Must come from memory, as the server has no further reply queued.
    EXPECT_EQ(cloud.token(), "at1");

    // A later answer that names the e-mail makes it known; one without keeps it.
    ASSERT_TRUE(
        cloud.auth->install_token_response({"at2", std::nullopt, 3600, "a@b.test"}, cloud.runtime.clock().now()));
    ASSERT_TRUE(
        cloud.auth->install_token_response({"at3", std::nullopt, 3600, std::nullopt}, cloud.runtime.clock().now()));
    EXPECT_EQ(cloud.auth->account(), AccountSnapshot{"a@b.test"});
    EXPECT_EQ(cloud.store->item("refresh_token"), "rt1");

    cloud.auth->sign_out_local();
    EXPECT_EQ(cloud.auth->account(), std::nullopt);
    EXPECT_EQ(cloud.auth->load_refresh().value(), std::nullopt);
    // With both the access token and the stored refresh token gone, the caller is told that nobody
    // is signed in, which is a different error from an expired session.
    EXPECT_EQ(cloud.token(), std::unexpected(AuthError::not_signed_in()));
}

// The account starts with only a stored refresh token, so asking for an access token forces a
// refresh. A lifetime of 60 seconds already counts as expired on arrival while 120 is usable, so
// the cutoff lies between them. The largest unsigned 64-bit lifetime must not wrap into the past
// when the expiry is computed, and null members count as absent.
TEST(SorviAuth, TokenEndpointAnswerTable) {
    struct Case {
        HttpReply reply;
        Expected<std::string, AuthError> outcome;
    };
    const Case cases[] = {
        {HttpReply::with_status(401, "no"), std::unexpected(AuthError::session_expired())},
        {HttpReply::with_status(500, "oops"),
         std::unexpected(AuthError::request_failed("HTTP 500 Internal Server Error: oops"))},
        {token_reply(R"({"access_token":"a","expires_in":120})"), "a"},
        {token_reply(R"({"access_token":"a","expires_in":60})"), std::unexpected(AuthError::session_expired())},
        {token_reply(R"({"access_token":"a","expires_in":18446744073709551615})"), "a"},
        {token_reply(R"({"access_token":"a","refresh_token":null,"email":null,"expires_in":120})"), "a"},
    };
    for (const Case& c : cases) {
        Cloud cloud;
        cloud.store->set_item("refresh_token", "stored");
        cloud.server->push(c.reply);
        EXPECT_EQ(cloud.token(), c.outcome) << c.reply.pieces.at(0);
        auto request = cloud.server->wait_request();
        EXPECT_EQ(request.target, "/api/v1/token");
        EXPECT_EQ(request.body, "refresh_token=stored");
        // No refresh failure clears the stored item.
        EXPECT_EQ(cloud.store->item("refresh_token"), "stored");
    }
    // Answers with status 200 that are still refused: a repeated key, no access token, a negative
    // lifetime, a wrong type and text that is not JSON.
    const std::string bad_bodies[] = {
        R"({"access_token":"a","access_token":"b","expires_in":120})",
        R"({"expires_in":120})",
        R"({"access_token":"a","expires_in":-1})",
        R"({"access_token":7,"expires_in":120})",
        "not json",
    };
    for (const std::string& body : bad_bodies) {
        Cloud cloud;
        cloud.store->set_item("refresh_token", "stored");
        cloud.server->push(token_reply(body));
        auto token = cloud.token();
        ASSERT_FALSE(token) << body;
        // Only the kind is compared, which leaves the wording of the parser's detail free to
        // change.
        EXPECT_EQ(token.error().kind, AuthError::Kind::RequestFailed) << body;
    }
}

// Two callers at once share one refresh. The server holds its answer until the second caller waits, so the two are
// concurrent in every run: a caller that comes after a refresh has ended is a later call and refreshes on its own.
TEST(SorviAuth, ConcurrentCallersShareOneRefresh) {
    struct Case {
        const char* name;
        HttpReply reply;
        Expected<std::string, AuthError> token;
        std::string stored;  // the refresh token kept afterwards
    };
    const Case cases[] = {
        {"granted", token_reply(R"({"access_token":"fresh","refresh_token":"rotated","expires_in":3600})"), "fresh",
         "rotated"},
        // A failed refresh is shared the same way: the refused token is not sent a second time by the waiter.
        {"refused", HttpReply::with_status(401, ""), std::unexpected(AuthError::session_expired()), "rotating"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Cloud cloud;
        cloud.store->set_item("refresh_token", "rotating");
        std::promise<void> answer;
        // The handler blocks the server's thread until the promise is set, then plays the normal
        // reply. The shared future can be copied along with the handler.
        cloud.server->push([reply = c.reply, held = answer.get_future().share()](HttpPeer& peer) {
            held.wait();
            halvet::testing::replay(reply)(peer);
        });
        auto first = cloud.runtime.spawn(cloud.auth->access_token());
        // Waits until the first caller's request has arrived, which proves that its refresh is
        // under way before the second caller starts.
        const bool asked = pump_until(cloud.runtime, [&] { return cloud.server->requests().size() == 1; });
        auto second = cloud.runtime.spawn(cloud.auth->access_token());
        answer.set_value();  // before any assertion: the server's thread must not stay held
        ASSERT_TRUE(asked);
        ASSERT_TRUE(pump_until(cloud.runtime, [&] { return first.is_finished() && second.is_finished(); }));
        EXPECT_EQ(first.join_blocking().value(), c.token);
        EXPECT_EQ(second.join_blocking().value(), c.token);
        // The count is what proves the sharing; equal tokens alone could also come from two
        // refreshes.
        EXPECT_EQ(cloud.server->requests().size(), 1U);
        EXPECT_EQ(cloud.store->item("refresh_token"), c.stored);
    }
}

// Installing tokens is all or nothing: when the new refresh token cannot be written, the access
// token, the e-mail and the stored item all keep their old values. Otherwise memory could hold
// "new" while the store still held "r0".
TEST(SorviAuth, AFailingSecretStoreLeavesTheStateAsItWas) {
    Cloud cloud;
    const auto now = cloud.runtime.clock().now();
    ASSERT_TRUE(cloud.auth->install_token_response({"old", "r0", 3600, "old@b.test"}, now));
    cloud.store->fail_writes = "the keyring is locked";
    auto installed = cloud.auth->install_token_response({"new", "r1", 3600, "new@b.test"}, now);
    EXPECT_EQ(installed, std::unexpected(AuthError::credential_storage_failed("the keyring is locked")));
    EXPECT_EQ(cloud.auth->valid_access_token(now), "old");
    EXPECT_EQ(cloud.auth->account(), AccountSnapshot{"old@b.test"});
    EXPECT_EQ(cloud.store->item("refresh_token"), "r0");

    // Sign-out ignores a failing removal and forgets the account all the same.
    cloud.store->fail_removes = "gone";
    cloud.auth->sign_out_local();
    EXPECT_EQ(cloud.auth->account(), std::nullopt);
    EXPECT_EQ(cloud.auth->valid_access_token(now), std::nullopt);
}

// Separates three outcomes: a token, no token, and an error. A store that cannot be read counts as
// no token, while an item that is read but is not valid UTF-8 is a storage error naming the byte
// index. In "a\xFFb" the bad byte is at index 1; in "ab\xE2\x82" a three-byte sequence starts at
// index 2 and lacks its last byte.
TEST(SorviAuth, StoredRefreshTokenTable) {
    struct Case {
        std::optional<std::string> stored;
        std::optional<std::string> read_failure;
        // The outer layer carries the error, the inner optional tells whether a token exists.
        AuthResult<std::optional<std::string>> outcome;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, std::optional<std::string>()},
        {"tok", std::nullopt, std::optional<std::string>("tok")},
        {"tok", "dbus unreachable", std::optional<std::string>()},
        {std::string("a\xFF"
                     "b"),
         std::nullopt,
         std::unexpected(AuthError::credential_storage_failed("invalid utf-8 sequence of 1 bytes from index 1"))},
        {std::string("ab\xE2\x82"), std::nullopt,
         std::unexpected(AuthError::credential_storage_failed("incomplete utf-8 byte sequence from index 2"))},
    };
    for (const Case& c : cases) {
        Cloud cloud;
        if (c.stored) {
            cloud.store->set_item("refresh_token", *c.stored);
        }
        cloud.store->fail_reads = c.read_failure;
        EXPECT_EQ(cloud.auth->load_refresh(), c.outcome) << c.stored.value_or("(none)");
    }
}

}  // namespace
}  // namespace halvet::sorvi_auth
