/*
 * Pins down in two stages how the system's language settings become a UI locale.
 * preferred_language takes the first usable entry among the Qt list, LANGUAGE, LC_ALL, LC_MESSAGES
 * and LANG and returns it in hyphenated form; detect_default_from then maps that tag to a
 * UiLocale. The conversion has to come first: detect_default_from reads zh_TW as ZhCn, while the
 * converted zh-TW gives ZhTw.
 */
#include "app/core/i18n/i18n.h"
#include "app/core/i18n/system_language.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace halvet::i18n {
namespace {

TEST(I18nDetectDefault, RuleOnThePreferredLanguage) {
    struct Case {
        std::string_view preferred;
        UiLocale expected;
    };
    // Letter case does not matter, and the region outweighs the script: zh-Hans-HK gives ZhTw
    // despite Hans. Other languages, an empty tag and jp in place of ja end at EnUs.
    const std::vector<Case> cases = {
        {"zh-Hant-TW", UiLocale::ZhTw}, {"zh-Hans-CN", UiLocale::ZhCn}, {"zh-Hans-HK", UiLocale::ZhTw},
        {"zh-MO", UiLocale::ZhTw},      {"zh_TW", UiLocale::ZhCn},      {"zh", UiLocale::ZhCn},
        {"ZH-HANT", UiLocale::ZhTw},    {"JA-jp", UiLocale::JaJp},      {"ja", UiLocale::JaJp},
        {"en-GB", UiLocale::EnUs},      {"fr-FR", UiLocale::EnUs},      {"z", UiLocale::EnUs},
        {"", UiLocale::EnUs},           {"jp", UiLocale::EnUs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.preferred));
        EXPECT_EQ(detect_default_from(c.preferred), c.expected);
    }
}

TEST(I18nSystemLanguage, PosixNamesBecomeBcp47) {
    struct Case {
        std::string_view name;
        std::string_view tag;
    };
    // The text from the dot or at sign on is cut and the underscore becomes a hyphen, so
    // de_DE.UTF-8@euro ends as de-DE. C and POSIX name no language and give an empty tag.
    const std::vector<Case> cases = {
        {"zh_TW.UTF-8", "zh-TW"},
        {"ja_JP.eucJP", "ja-JP"},
        {"sr_RS@latin", "sr-RS"},
        {"de_DE.UTF-8@euro", "de-DE"},
        {"zh-Hant-TW", "zh-Hant-TW"},
        {"en", "en"},
        {"C", ""},
        {"C.UTF-8", ""},
        {"POSIX", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        EXPECT_EQ(posix_to_bcp47(c.name), c.tag);
    }
}

TEST(I18nSystemLanguage, SourcesInOrderThenTheRule) {
    struct Case {
        std::string_view what;
        SystemLanguageInputs inputs;
        std::string preferred;
        UiLocale locale;
    };
    // Inputs stand in the order Qt list, LANGUAGE, LC_ALL, LC_MESSAGES, LANG. An empty or C source
    // hands over to the next one; in "::ja:zh_TW" the two empty entries are passed over and ja
    // wins.
    const std::vector<Case> cases = {
        {"Qt list first", {{"zh-Hant-TW", "en-US"}, "ja_JP", "", "", "en_US.UTF-8"}, "zh-Hant-TW", UiLocale::ZhTw},
        {"Qt list in POSIX form", {{"zh_TW"}, "", "", "", ""}, "zh-TW", UiLocale::ZhTw},
        {"Qt C locale falls through", {{"C"}, "", "", "", "zh_TW.UTF-8"}, "zh-TW", UiLocale::ZhTw},
        {"LANGUAGE list, first entry", {{}, "ja_JP:en_US", "zh_CN.UTF-8", "", ""}, "ja-JP", UiLocale::JaJp},
        {"empty LANGUAGE entries skipped", {{}, "::ja:zh_TW", "zh_HK.UTF-8", "", ""}, "ja", UiLocale::JaJp},
        {"LANGUAGE of C only falls through", {{}, "C", "zh_HK.UTF-8", "", ""}, "zh-HK", UiLocale::ZhTw},
        {"LC_ALL before LC_MESSAGES", {{}, "", "ja_JP.UTF-8", "zh_TW.UTF-8", "en_US.UTF-8"}, "ja-JP", UiLocale::JaJp},
        {"LC_MESSAGES before LANG", {{}, "", "", "zh_TW.UTF-8", "en_US.UTF-8"}, "zh-TW", UiLocale::ZhTw},
        {"LANG alone", {{}, "", "", "", "zh_TW.UTF-8"}, "zh-TW", UiLocale::ZhTw},
        {"C everywhere", {{"C"}, "", "C", "POSIX", "C.UTF-8"}, "", UiLocale::EnUs},
        {"nothing at all", {}, "", UiLocale::EnUs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what));
        const std::string preferred = preferred_language(c.inputs);
        // Compared apart from the locale because an empty result and an English tag both lead to
        // EnUs.
        EXPECT_EQ(preferred, c.preferred);
        EXPECT_EQ(detect_default_from(preferred), c.locale);
    }
}

}  // namespace
}  // namespace halvet::i18n
