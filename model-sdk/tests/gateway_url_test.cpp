/*
 * Checks how the voice gateway's address is chosen and turned into request addresses.
 * gateway_base() takes an optional override and a fallback and gives a normalised base, and
 * voice_base() does the same with the build setting as fallback and logs an override. The base
 * then goes to proxy_ws_url() or proxy_http_url(), which set the scheme and put in the endpoint
 * path. The last test covers may_carry_token(), which decides from the finished address whether a
 * token may be sent there.
 */
#include "model-sdk/providers/sorvi_voice/gateway_url.h"

#include "testing/recording_log_sink.h"

#include <gtest/gtest.h>

// The build setting, given to this test as it is given to the gateway code.
#ifndef HALVET_SORVI_VOICE_BASE
#error "HALVET_SORVI_VOICE_BASE is not defined for this test"
#endif

namespace halvet::sorvi_voice {
namespace {

// Passed in explicitly as the fallback, so the tests using it give the same result whatever the
// build setting is.
constexpr std::string_view kBuiltIn = "https://gateway.example.com";

TEST(GatewayUrl, ProxyWsUrlTable) {
    struct Case {
        const char* base;
        std::string_view path;
        const char* address;
    };
    // Host and port are kept, while the base's own path, query and fragment are dropped.
    // Lower-case http becomes ws; the other schemes here, ftp and upper-case HTTP among them,
    // become wss.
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
        auto address = proxy_ws_url(gateway_base(c.base, kBuiltIn), c.path);
        ASSERT_TRUE(address) << c.base << ": " << address.error();
        EXPECT_EQ(*address, c.address) << c.base;
    }
}

TEST(GatewayUrl, TextGenerateUrlKeepsHttpAndHttpsAndReplacesThePath) {
    struct Case {
        const char* base;
        const char* address;
    };
    // Plain http stays as it is, and a base given as wss is turned into https for ordinary
    // requests.
    const Case cases[] = {
        {"https://voice.example.com/gw/", "https://voice.example.com/v1/text/generate"},
        {"http://127.0.0.1:8080/base?x=1", "http://127.0.0.1:8080/v1/text/generate"},
        {"wss://voice.example.com", "https://voice.example.com/v1/text/generate"},
    };
    for (const Case& c : cases) {
        auto address = proxy_http_url(gateway_base(c.base, kBuiltIn), kTextGeneratePath);
        ASSERT_TRUE(address) << c.base << ": " << address.error();
        EXPECT_EQ(*address, c.address) << c.base;
    }
}

TEST(GatewayUrl, BaseFallsBackToTheBuiltInAddress) {
    // A missing, unparsable or empty override falls back to the given base. An accepted one loses
    // all its trailing slashes, three in the last case.
    EXPECT_EQ(gateway_base(std::nullopt, kBuiltIn).buffer(), kBuiltIn);
    EXPECT_EQ(gateway_base("not a url", kBuiltIn).buffer(), kBuiltIn);
    EXPECT_EQ(gateway_base("", kBuiltIn).buffer(), kBuiltIn);
    EXPECT_EQ(gateway_base("http://localhost:9000///", kBuiltIn).buffer(), "http://localhost:9000");
}

TEST(GatewayUrl, TheBuiltInBaseIsTheBuildSettingAndTheEnvironmentOverridesIt) {
    EXPECT_EQ(built_in_voice_base(), HALVET_SORVI_VOICE_BASE);
    testing::RecordingLogSink log;
    // The override is passed as an argument, so the test does not have to change the process
    // environment.
    EXPECT_EQ(voice_base(std::nullopt, &log).buffer(), HALVET_SORVI_VOICE_BASE);
    EXPECT_EQ(voice_base("https://127.0.0.1:9443/", &log).buffer(), "https://127.0.0.1:9443");
    // Exactly one line after two calls: using the build setting is not logged.
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "sorvi voice gateway overridden by HALVET_SORVI_VOICE_BASE: https://127.0.0.1:9443"});
}

// A build configured without a gateway: addresses fail with the setting's name unless the environment gives one.
TEST(GatewayUrl, AnEmptyBuiltInBaseSwitchesTheGatewayOff) {
    const char* off = "the Sorvi Lab voice gateway is not configured (set HALVET_SORVI_VOICE_BASE)";
    // An unset and an empty override must behave alike: both leave the base empty, and both
    // address helpers then report the same error.
    for (std::optional<std::string_view> value :
         {std::optional<std::string_view>(), std::optional<std::string_view>("")}) {
        const auto base = gateway_base(value, "");
        EXPECT_TRUE(base.empty());
        EXPECT_EQ(proxy_ws_url(base, kDoubaoAstPath).error(), off);
        EXPECT_EQ(proxy_http_url(base, kTextGeneratePath).error(), off);
    }
    // An override is enough on its own, even when the built-in base is empty.
    EXPECT_EQ(proxy_ws_url(gateway_base("http://127.0.0.1:9", ""), kDoubaoAstPath).value(),
              "ws://127.0.0.1:9/v1/voice/realtime/doubao/ast");
}

TEST(GatewayUrl, AnOverriddenBaseIsLoggedWithoutUserInformation) {
    struct Case {
        std::optional<std::string_view> value;
        std::string base;
        std::vector<std::string> lines;
    };
    // The user name and password stay in the base that is returned but are left out of the log
    // line. An override that cannot be parsed falls back to the build setting and logs nothing.
    const Case cases[] = {
        {std::nullopt, HALVET_SORVI_VOICE_BASE, {}},
        {"not a url", HALVET_SORVI_VOICE_BASE, {}},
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
    // With wss any host passes; with plain ws only a loopback host does, in its IPv4, IPv6 or
    // localhost form. The name 127.example.com starts like a loopback address but is an ordinary
    // host name, so comparing prefixes would not be enough. Text that is no address is refused.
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
