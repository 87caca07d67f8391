// The cloud text translator against a loopback gateway on a test runtime.
#include "base/result.h"
#include "base/rt/test_runtime.h"
#include "model-sdk/providers/sorvi_voice/text_translator.h"
#include "testing/fake_account.h"
#include "testing/http_loopback_server.h"
#include "testing/recording_log_sink.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace halvet::sorvi_voice {
namespace {

using namespace std::chrono_literals;
using testing::FakeAccount;
using testing::HttpReply;
using testing::pump_until;

// Gives each test its own gateway, log and virtual clock. A test queues its replies with push,
// builds a client with translator(), drives it with run(), and then reads from the server what was
// sent. `account` is null until translator() has been called.
class TranslatorLoopback : public ::testing::Test {
protected:
    // Without a base the client talks to the loopback server. Each call replaces `account`, so its
    // call count belongs to the latest translator. Passing an AuthError as the token plays a user
    // who has none.
    std::shared_ptr<SorviTranslator> translator(bool guest, std::optional<std::string> base = {},
                                                Expected<std::string, AuthError> token = "tok-1") {
        account = std::make_shared<FakeAccount>(std::move(token));
        SorviTranslatorOptions options;
        options.guest = guest;
        options.account = account;
        // The base is captured by value, since the translator may ask for it after this function
        // has returned.
        options.base_override = [base = base.value_or(server->url(""))] { return std::optional<std::string>(base); };
        options.log = &log;
        return std::make_shared<SorviTranslator>(std::move(options));
    }

    // Runs one translation to its end; the virtual clock moves only by `wait`. "ok: {text}" or the error.
    std::string run(const std::shared_ptr<SorviTranslator>& t, std::chrono::milliseconds wait = 0ms) {
        // Shared with the coroutine, so that a call still running when this function gives up has
        // a valid place to write its result.
        auto result = std::make_shared<std::optional<Result<std::string>>>();
        // The coroutine takes what it needs as parameters, which are copied into its frame;
        // captures would stay in the lambda object and be tied to its lifetime.
        auto call = [](std::shared_ptr<SorviTranslator> t,
                       std::shared_ptr<std::optional<Result<std::string>>> out) -> boost::asio::awaitable<void> {
            auto translating = t->translate("你好", Lang::ZhCn, Lang::JaJp);
            out->emplace(co_await std::move(translating));
        };
        auto task = runtime.spawn(call(t, result));
        // The clock moves only once the request has reached the server, so the whole wait falls on
        // the answer. For 15 s it first goes to 14999 ms, where no result may exist yet, and then
        // 1 ms further.
        if (wait > 0ms) {
            EXPECT_TRUE(pump_until(runtime, [&] { return !server->requests().empty(); }));
            runtime.advance(wait - 1ms);
            EXPECT_FALSE(result->has_value()) << "finished before " << wait.count() << " ms";
            runtime.advance(1ms);
        }
        EXPECT_TRUE(pump_until(runtime, [&] { return result->has_value(); }));
        // The expectation above does not stop the function, so an empty result has to be caught
        // before it is dereferenced.
        if (!result->has_value()) {
            return "no result";
        }
        const auto& r = **result;
        return r ? "ok: " + *r : r.error();
    }

    rt::TestRuntime runtime;
    std::unique_ptr<testing::HttpLoopbackServer> server = testing::HttpLoopbackServer::start({}).value();
    testing::RecordingLogSink log;
    std::shared_ptr<FakeAccount> account;
};

TEST_F(TranslatorLoopback, GuestPostsTheBodyWithoutToken) {
    // The reply has a field besides the translation, which must not disturb the reading.
    server->push(HttpReply::with_status(200, R"({"translation":"こんにちは","model":"x"})"));
    auto t = translator(true);
    EXPECT_EQ(t->name(), "sorvi-guest");
    EXPECT_EQ(run(t), "ok: こんにちは");
    // A guest request is made without asking the account for a token at all.
    EXPECT_EQ(account->calls.load(), 0);
    const auto request = server->wait_request();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/v1/text/translate");
    // The source language is passed to translate() but is not part of the body.
    EXPECT_EQ(request.body, R"({"text":"你好","target_lang":"ja-JP"})");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_FALSE(request.has_header("Authorization"));
}

TEST_F(TranslatorLoopback, SignedInSendsTheBearerToAPathlessAddressOfTheBase) {
    server->push(HttpReply::with_status(200, R"({"translation":"hi"})"));
    // Only the scheme, host and port of the base count: /some/base/path/ is replaced by the
    // service's own path, not put in front of it.
    auto t = translator(false, server->url("/some/base/path/"));
    EXPECT_EQ(t->name(), "sorvi-standard");
    EXPECT_EQ(run(t), "ok: hi");
    const auto request = server->wait_request();
    EXPECT_EQ(request.target, "/v1/text/translate");
    EXPECT_EQ(request.header("Authorization"), "Bearer tok-1");
    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.find("tok-1"), std::string::npos) << line;
    }
}

TEST_F(TranslatorLoopback, FailuresBeforeAnyRequest) {
    struct Case {
        std::optional<std::string> base;
        Expected<std::string, AuthError> token;
        std::string error;
    };
    // In the first case the account has no token to give. In the second there is one, but the
    // plain http address is not a loopback host, so the request is refused before it is sent. The
    // message quotes the full target address, not just the base.
    const Case cases[] = {
        {std::nullopt, std::unexpected(AuthError::not_signed_in()), "sign in to Sorvi Lab to use this service"},
        {"http://gateway.example.test", "tok-1",
         "sorvi translate request: the access token is sent only over https or to a loopback host, not to "
         "http://gateway.example.test/v1/text/translate"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(translator(false, c.base, c.token)), c.error);
    }
    // The first case points at this server, so a request sent despite the missing token would show
    // up here.
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(TranslatorLoopback, AnswersThatFail) {
    struct Case {
        HttpReply reply;
        std::string error;
    };
    // An error status is reported with the raw body after it, so the empty 429 body leaves the
    // message ending in a colon and a blank. With status 200 the body has to hold exactly one
    // `translation`, a string. Column 32 is the closing quote of the second key: the first pair
    // and its comma end at column 19, and the key takes 13 more.
    const Case cases[] = {
        {HttpReply::with_status(403, R"({"code":"guest_translation_unavailable"})"),
         R"(sorvi translate 403 Forbidden: {"code":"guest_translation_unavailable"})"},
        {HttpReply::with_status(429, ""), "sorvi translate 429 Too Many Requests: "},
        {HttpReply::with_status(200, R"({"text":"hi"})"), "sorvi translate body: missing field `translation`"},
        {HttpReply::with_status(200, R"({"translation":"a","translation":"b"})"),
         "sorvi translate body: duplicate field `translation` at line 1 column 32"},
        {HttpReply::with_status(200, R"({"translation":7})"), "sorvi translate body: `translation` is not a string"},
    };
    for (const Case& c : cases) {
        server->push(c.reply);
        EXPECT_EQ(run(translator(true)), c.error);
    }
}

TEST_F(TranslatorLoopback, ASilentServerTimesOutAfterFifteenSeconds) {
    // Holds the connection open without replying, so that neither an answer nor a disconnect can
    // end the call before its deadline.
    server->push([](testing::HttpPeer& peer) { peer.wait_closed(); });
    auto t = translator(true);
    EXPECT_EQ(run(t, 15s), "sorvi translate: deadline has elapsed");
}

}  // namespace
}  // namespace halvet::sorvi_voice
