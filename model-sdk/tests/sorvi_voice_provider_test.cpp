/*
 * Runs SorviVoiceProvider for both speech engines against a fake account and, where a session
 * should open, a loopback peer that records the upgrade request. Tests that open a session get
 * their options from with_base, which points the provider at a chosen gateway base and may attach
 * a log sink. Opening goes account token first, then connection, so a failing account or a refused
 * URL shows up as the error of open_translate_session. The successful cases read back the path and
 * headers the peer received, then close the session on the same runtime that opened it.
 */
#include "base/rt/rt.h"
#include "base/rt/test_runtime.h"
#include "model-sdk/providers/sorvi_voice/gateway_url.h"
#include "model-sdk/providers/sorvi_voice/provider.h"
#include "testing/capabilities_text.h"
#include "testing/doubao_asr_peer.h"
#include "testing/fake_account.h"
#include "testing/openai_realtime_peer.h"
#include "testing/recording_log_sink.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace halvet::sorvi_voice {
namespace {

using testing::FakeAccount;

// The lambda copies base, so the callback stays valid after this function returns. The sink is
// kept as a plain pointer, so the tests declare it before the provider that writes to it.
SorviVoiceOptions with_base(std::optional<std::string> base, LogSink* log = nullptr) {
    SorviVoiceOptions options;
    options.base_override = [base] { return base; };
    options.log = log;
    return options;
}

TEST(SorviVoiceProvider, ReportsTheFrontedEngine) {
    auto account = std::make_shared<FakeAccount>("tok");
    SorviVoiceProvider doubao(SpeechEngine::DoubaoAst, account);
    EXPECT_EQ(doubao.id(), "sorvi-doubao-ast2");
    EXPECT_EQ(testing::capabilities_text(doubao.capabilities()), "- 10110101");
    const auto targets = doubao.supported_target_langs().value();
    // The targets are copied into a vector so that the comparison covers order as well as content.
    // The other engine returns an empty optional instead of a list, which is checked below with
    // EXPECT_FALSE.
    EXPECT_EQ(std::vector<Lang>(targets.begin(), targets.end()),
              (std::vector<Lang>{Lang::ZhCn, Lang::ZhHans, Lang::EnUs}));

    SorviVoiceProvider openai(SpeechEngine::OpenAIRealtime, account);
    EXPECT_EQ(openai.id(), "sorvi-openai-realtime");
    EXPECT_EQ(testing::capabilities_text(openai.capabilities()), "3600 11110110");
    EXPECT_FALSE(openai.supported_target_langs());
}

TEST(SorviVoiceProvider, AccountErrorsMapToAuthOrNetwork) {
    struct Case {
        AuthError error;
        std::string shown;
    };
    // The two errors that signing in again can cure become a 401 auth failure. The other three
    // become network errors that keep the account's own detail, such as "timeout", at the end of
    // the text.
    const Case cases[] = {
        {AuthError::not_signed_in(), "auth failed (401): sign in to Sorvi Lab to use this service"},
        {AuthError::session_expired(), "auth failed (401): the Sorvi Lab session has expired"},
        {AuthError::request_failed("timeout"), "network error: Sorvi Lab request failed: timeout"},
        {AuthError::credential_storage_failed("locked"), "network error: credential storage failed: locked"},
        {AuthError::login_callback_failed("state"), "network error: login callback failed: state"},
    };
    rt::TestRuntime runtime;
    for (const Case& c : cases) {
        auto account = std::make_shared<FakeAccount>(std::unexpected(c.error));
        // A loopback base passes the rule on clear-text URLs, so the expected text can only come
        // from the account. A failed connection to this port would read differently.
        SorviVoiceProvider provider(SpeechEngine::DoubaoAst, account, with_base("http://127.0.0.1:1"));
        // value() unwraps the result of block_on. What remains in opened is either the session or
        // the provider's own error, which is why it is tested again.
        auto opened = runtime.block_on(provider.open_translate_session({.target_langs = {Lang::EnUs}})).value();
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().to_string(), c.shown);
    }
}

TEST(SorviVoiceProvider, TokenIsNotSentInClearToARemoteHost) {
    testing::RecordingLogSink log;
    rt::TestRuntime runtime;
    auto account = std::make_shared<FakeAccount>("secret-token");
    // Plain http together with a host that is not loopback is the refused combination. The
    // loopback tests below also use http and do open.
    SorviVoiceProvider provider(SpeechEngine::DoubaoAst, account, with_base("http://voice.example.com:8080", &log));
    auto opened = runtime.block_on(provider.open_translate_session({.target_langs = {Lang::EnUs}})).value();
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().to_string(),
              "protocol error: insecure Sorvi Voice URL: the access token is sent only over wss or to a loopback host "
              "(voice.example.com:8080)");
    // The override is logged even though the session is then refused. Comparing the whole list
    // also shows that no other line, and so no token, reached the log.
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{
                  "sorvi voice gateway overridden by HALVET_SORVI_VOICE_BASE: http://voice.example.com:8080"});
}

TEST(SorviVoiceProvider, TranscriptionOnlyDoubaoReachesTheRecognitionPathWithTheBearerToken) {
    testing::AsrPeer gateway;
    gateway.serve();
    testing::RecordingLogSink log;
    rt::TestRuntime runtime;
    auto account = std::make_shared<FakeAccount>("tok-1");
    // An override base with a path of its own: the gateway path replaces it.
    SorviVoiceProvider provider(SpeechEngine::DoubaoAst, account,
                                with_base(fmt::format("http://127.0.0.1:{}/base/", gateway.server().port()), &log));
    auto opened =
        runtime.block_on(provider.open_translate_session({.target_langs = {Lang::EnUs}, .transcribe_only = true}))
            .value();
    ASSERT_TRUE(opened) << opened.error().to_string();
    const auto request = gateway.server().wait_request();
    // The base ended in "/base/", and nothing of it is left in the request target.
    EXPECT_EQ(request.target, "/v1/voice/realtime/doubao/asr");
    EXPECT_EQ(request.header("Authorization"), "Bearer tok-1");
    // Only the length of the connect id is checked, not its value.
    EXPECT_EQ(request.header("X-Sorvi-Connect-Id").size(), 36u);
    EXPECT_FALSE(request.has_header("X-Api-Key"));
    // Waiting for one frame first makes the index below valid, because the peer receives frames
    // independently of this thread.
    const auto frames = gateway.wait_frames(1);
    EXPECT_EQ(frames[0].type, 1);
    // Opening one session asks the account exactly once.
    EXPECT_EQ(account->calls.load(), 1);
    // This must be an ASSERT, since the next check indexes the first line. That check compares
    // only a prefix because the port differs from run to run.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(
        log.lines()[0].starts_with("sorvi voice gateway overridden by HALVET_SORVI_VOICE_BASE: http://127.0.0.1:"))
        << log.lines()[0];
    (void)runtime.block_on(close_session(std::move(*opened)));
}

TEST(SorviVoiceProvider, OpenAiSessionsUseTheGatewayPathsWithTheModelQuery) {
    struct Case {
        bool transcribe_only;
        std::string target_prefix;
    };
    // Only the start of the target is compared. For translation it stops right after "model=", so
    // the test does not depend on which model name follows.
    const Case cases[] = {
        {false, "/v1/voice/realtime/openai/translate?model="},
        {true, "/v1/voice/realtime/openai/transcribe?intent=transcription"},
    };
    for (const Case& c : cases) {
        // Each case gets its own server and runtime, so next_connection can only return the
        // connection this case opened.
        auto service = testing::OpenAiRealtimeServer::start().value();
        rt::TestRuntime runtime;
        auto account = std::make_shared<FakeAccount>("tok-2");
        SorviVoiceProvider provider(SpeechEngine::OpenAIRealtime, account,
                                    with_base(fmt::format("http://127.0.0.1:{}", service->ws().port())));
        auto opened = runtime
                          .block_on(provider.open_translate_session(
                              {.target_langs = {Lang::JaJp}, .transcribe_only = c.transcribe_only}))
                          .value();
        ASSERT_TRUE(opened) << opened.error().to_string();
        const auto request = service->next_connection()->request();
        EXPECT_TRUE(request.target.starts_with(c.target_prefix)) << request.target;
        EXPECT_EQ(request.header("Authorization"), "Bearer tok-2");
        (void)runtime.block_on(close_session(std::move(*opened)));
    }
}

}  // namespace
}  // namespace halvet::sorvi_voice
