/*
 * Pins down the language lookups in i18n and the wording of humanize_error by comparing results
 * with literal expected text. The table-driven tests run their rows under SCOPED_TRACE, so a
 * failure names the input behind it. Texts are compared whole, so a changed dash, ellipsis or word
 * in the messages has to be changed here as well.
 */
#include "app/core/i18n/lang_glyph.h"
#include "app/core/support/error_message.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace halvet::support {
namespace {

TEST(WindowsSharedTargetLanguages, NamesAndIsoFormsComeFromTheExactCode) {
    struct Case {
        std::string_view code;
        std::string name;
        std::string iso;
    };
    // Matching is exact in letter case and region: "zh-cn" and the bare "ja" get the same English
    // answer as an empty code. Both Chinese codes share the ISO form ZH, so that form alone cannot
    // tell them apart.
    const std::vector<Case> cases = {
        {"zh-CN", "简体中文", "ZH"}, {"en-US", "English", "EN"}, {"ja-JP", "日本語", "JA"}, {"zh-TW", "繁體中文", "ZH"},
        {"zh-cn", "English", "EN"},  {"ja", "English", "EN"},    {"", "English", "EN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.code));
        EXPECT_EQ(i18n::target_name(c.code), c.name);
        EXPECT_EQ(i18n::target_iso(c.code), c.iso);
    }
    std::vector<std::string_view> codes;
    for (const i18n::TargetLang& target : i18n::TARGETS) {
        codes.push_back(target.code);
    }
    // Vector equality compares position by position, so the order of TARGETS is fixed here along
    // with its contents.
    EXPECT_EQ(codes, (std::vector<std::string_view>{"zh-CN", "en-US", "ja-JP", "zh-TW"}));
}

TEST(WindowsSharedTargetLanguages, TranslationFallsBackToTheBaseLanguageOnly) {
    const std::map<std::string, std::string> base_only = {{"en", "hello"}};
    const std::map<std::string, std::string> regional = {{"en-US", "howdy"}, {"en", "hello"}};
    const std::map<std::string, std::string> regional_only = {{"en-US", "howdy"}};
    // An ASSERT, because the next line dereferences the pointer and a null would crash the test
    // instead of failing it.
    ASSERT_NE(i18n::translation_for(base_only, "en-US"), nullptr);
    EXPECT_EQ(*i18n::translation_for(base_only, "en-US"), "hello");
    EXPECT_EQ(*i18n::translation_for(regional, "en-US"), "howdy");
    // "en-GB" has no entry of its own, so the part before the hyphen decides and "en" gives
    // "hello".
    EXPECT_EQ(*i18n::translation_for(regional, "en-GB"), "hello");
    EXPECT_EQ(i18n::translation_for(regional_only, "en"), nullptr);
    // The fallback goes from region to base, not sideways: "en-GB" does not borrow the "en-US"
    // text.
    EXPECT_EQ(i18n::translation_for(regional_only, "en-GB"), nullptr);
    EXPECT_EQ(i18n::translation_for({}, ""), nullptr);
}

TEST(WindowsSharedHumanizeError, RulesInOrder) {
    // A bracketed tag found in the raw text is placed between this head and the tail below, as the
    // expected rows spell out.
    const std::string slow_head = "音频推送跟不上实时节奏，语音服务结束了本次连接（45000014）";
    const std::string slow_tail = " — 如果感觉字幕/译文落后太多，可点「重连」";
    struct Case {
        std::string raw;
        std::string message;
    };
    // Of the two tags in "error 45000014 [mic] again [system: x]" the last one is kept. An input
    // without a tag joins head and tail directly, and an empty input stays empty.
    const std::vector<Case> cases = {
        {"WebSocket: Peer Closed", "服务端关闭了连接 — 可点「重连」继续"},
        // The first row wins over the network row, whatever the letter case.
        {"io error: CONNECTION RESET by peer", "服务端关闭了连接 — 可点「重连」继续"},
        {"tls: unexpected close_notify", "服务端关闭了连接 — 可点「重连」继续"},
        {"missing OPENAI_API_KEY", "尚未配置 OpenAI API Key — 请在设置中保存"},
        {"No output device matching \"BlackHole\"", "未检测到 BlackHole 2ch 输出设备 — 请先在设置里安装 BlackHole"},
        {"please Install BlackHole", "未检测到 BlackHole 2ch 输出设备 — 请先在设置里安装 BlackHole"},
        {"no input device available", "未检测到输入设备（麦克风）— 请检查系统输入设置"},
        {"API key cannot be empty", "API Key 不能为空"},
        {"API key is not configured", "尚未配置 OpenAI API Key"},
        {"api key not configured", "尚未配置 OpenAI API Key"},
        {"server error 45000014: AudioSendSlow [system]", slow_head + " [system]" + slow_tail},
        {"error 45000014 [mic] again [system: x]", slow_head + " [system: x]" + slow_tail},
        {"code 45000014", slow_head + slow_tail},
        {"AudioSendLow", slow_head + slow_tail},
        {"audio sending too slow (network)", slow_head + slow_tail},
        {"Source transcript stalled for 20s", "原文转写暂停更新（译文仍在继续）— 这段时间的原文气泡可能缺失"},
        {"Network unreachable", "网络连接失败 — 请检查网络后重试"},
        {"connection refused", "网络连接失败 — 请检查网络后重试"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(humanize_error(c.raw), c.message);
    }
}

TEST(WindowsSharedHumanizeError, UnknownTextsAreCutAt160Characters) {
    const std::string exact(160, 'x');
    EXPECT_EQ(humanize_error(exact), exact);
    // 200 characters become the first 160 plus the ellipsis, so the result is 161 characters long.
    EXPECT_EQ(humanize_error(std::string(200, 'x')), exact + "…");
    // Characters, not bytes: 161 three-byte characters keep 160 of them.
    std::string wide;
    for (int i = 0; i < 161; ++i) {
        wide += "错";
    }
    EXPECT_EQ(humanize_error(wide), wide.substr(0, 160 * 3) + "…");
    // These 480 bytes are exactly 160 characters and come back whole; a limit counted in bytes
    // would cut them.
    EXPECT_EQ(humanize_error(wide.substr(0, 160 * 3)), wide.substr(0, 160 * 3));
}

}  // namespace
}  // namespace halvet::support
