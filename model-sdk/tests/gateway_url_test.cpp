#include "model-sdk/providers/sorvi_voice/gateway_url.h"

#include "testing/recording_log_sink.h"

#include <gtest/gtest.h>

namespace halvet::sorvi_voice {
namespace {

TEST(GatewayUrl, ProxyWsUrlTable) {
    struct Case {
        const char* base;
        std::string_view path;
        const char* address;
    };
    const Case cases[] = {
        {"https://voice.example.com", kDoubaoAstPath, "wss://voice.example.com/v1/voice/realtime/doubao/ast"},
        {"https://voice.example.com/gw/", kDoubaoAstPath, "wss://voice.example.com/v1/voice/realtime/doubao/ast"},
        {"https://voice.example.com/gw?x=1#f", kDoubaoAsrPath, "wss://voice.example.com/v1/voice/realtime/doubao/asr"},
        {"http://127.0.0.1:8080", kOpenAiTranslatePath, "ws://127.0.0.1:8080/v1/voice/realtime/openai/translate"},
        {"https://h:9443", kOpenAiTranscribePath, "wss://h:9443/v1/voice/realtime/openai/transcribe"},
        {"ftp://files.example.com", kOpenAiTranscribePath,
         "wss://files.example.com/v1/voice/realtime/openai/transcribe"},
        {"HTTP://upper.example.com", kDoubaoAstPath, "wss://upper.example.com/v1/voice/realtime/doubao/ast"},
    };
    for (const Case& c : cases) {
        auto address = proxy_ws_url(gateway_base(c.base, kBuiltInVoiceBase), c.path);
        ASSERT_TRUE(address) << c.base << ": " << address.error();
        EXPECT_EQ(*address, c.address) << c.base;
    }
}

TEST(GatewayUrl, TextGenerateUrlKeepsHttpAndHttpsAndReplacesThePath) {
    struct Case {
        const char* base;
        const char* address;
    };
    const Case cases[] = {
        {"https://voice.example.com/gw/", "https://voice.example.com/v1/text/generate"},
        {"http://127.0.0.1:8080/base?x=1", "http://127.0.0.1:8080/v1/text/generate"},
        {"wss://voice.example.com", "https://voice.example.com/v1/text/generate"},
    };
    for (const Case& c : cases) {
        auto address = proxy_http_url(gateway_base(c.base, kBuiltInVoiceBase), kTextGeneratePath);
        ASSERT_TRUE(address) << c.base << ": " << address.error();
        EXPECT_EQ(*address, c.address) << c.base;
    }
}

TEST(GatewayUrl, BaseFallsBackToTheBuiltInAddress) {
    EXPECT_EQ(gateway_base(std::nullopt, kBuiltInVoiceBase).buffer(), kBuiltInVoiceBase);
    EXPECT_EQ(gateway_base("not a url", kBuiltInVoiceBase).buffer(), kBuiltInVoiceBase);
    EXPECT_EQ(gateway_base("", kBuiltInVoiceBase).buffer(), kBuiltInVoiceBase);
    EXPECT_EQ(gateway_base("http://localhost:9000///", kBuiltInVoiceBase).buffer(), "http://localhost:9000");
}

TEST(GatewayUrl, AnOverriddenBaseIsLoggedWithoutUserInformation) {
    struct Case {
        std::optional<std::string_view> value;
        std::string base;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {std::nullopt, std::string(kBuiltInVoiceBase), {}},
        {"not a url", std::string(kBuiltInVoiceBase), {}},
        {"http://user:pw@127.0.0.1:9000/",
         "http://user:pw@127.0.0.1:9000",
         {"sorvi voice gateway overridden by HALVET_SORVI_VOICE_BASE: http://127.0.0.1:9000"}},
    };
    for (const Case& c : cases) {
        testing::RecordingLogSink log;
        EXPECT_EQ(voice_base(c.value, &log).buffer(), c.base);
        EXPECT_EQ(log.lines(), c.lines);
    }
}

TEST(GatewayUrl, TokenOnlyOverTlsOrToLoopback) {
    struct Case {
        const char* address;
        bool allowed;
    };
    const Case cases[] = {
        {"wss://voice.example.com/v1/voice/realtime/doubao/ast", true},
        {"ws://voice.example.com/v1/voice/realtime/doubao/ast", false},
        {"ws://127.0.0.1:8080/x", true},
        {"ws://localhost:8080/x", true},
        {"ws://[::1]:8080/x", true},
        {"ws://127.example.com/x", false},
        {"garbage", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(may_carry_token(c.address), c.allowed) << c.address;
    }
}

}  // namespace
}  // namespace halvet::sorvi_voice
