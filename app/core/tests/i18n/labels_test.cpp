/*
 * Checks the short texts the UI builds from language codes and dates: endonyms, one-glyph language
 * marks, the arrow label of a language pair and month-day dates. The code and glyph tables of the
 * first two tests do not depend on the current locale. The remaining tests call set_locale before
 * each lookup, because lang_glyph, pair_arrow_label and format_md take no locale argument and
 * answer for the current one.
 */
#include "app/core/i18n/i18n.h"
#include "app/core/i18n/lang_glyph.h"
#include "app/core/tests/i18n/test_support.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvet::i18n {
namespace {

using testing::LocaleTest;

TEST(I18nUiLocale, CodesAndEndonyms) {
    struct Case {
        std::string_view code;
        UiLocale locale;
        std::optional<std::string_view> endonym;
    };
    // Codes must match exactly: zh-tw, a bare en or a trailing space is unknown. An unknown code
    // still maps to EnUs, so only the missing endonym tells it apart from a real en-US.
    const std::vector<Case> cases = {
        {"zh-CN", UiLocale::ZhCn, "中文（简体）"}, {"zh-TW", UiLocale::ZhTw, "中文（繁體）"},
        {"en-US", UiLocale::EnUs, "English"},      {"ja-JP", UiLocale::JaJp, "日本語"},
        {"zh-tw", UiLocale::EnUs, std::nullopt},   {"zh-Hant", UiLocale::EnUs, std::nullopt},
        {"en", UiLocale::EnUs, std::nullopt},      {"", UiLocale::EnUs, std::nullopt},
        {"ja-JP ", UiLocale::EnUs, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.code));
        EXPECT_EQ(ui_locale_from_code(c.code), c.locale);
        EXPECT_EQ(endonym_for_code(c.code), c.endonym);
    }
    EXPECT_EQ(ui_locale_code(UiLocale::JaJp), "ja-JP");
}

TEST(WindowsSharedLangGlyph, GlyphsAndTargetIso) {
    struct Case {
        std::string_view code;
        std::string glyph;
    };
    // Case is ignored and a region is normally dropped, so pt-BR gives 葡. The traditional glyph
    // belongs to zh-TW and zh-Hant as whole tags; zh-Hant-TW gets the general 中. Languages without
    // a glyph, and the empty code, give EN.
    const std::vector<Case> cases = {
        {"zh-TW", "繁"}, {"ZH-HANT", "繁"}, {"zh-Hant-TW", "中"}, {"zh-CN", "中"}, {"en-GB", "英"}, {"ja", "日"},
        {"ko", "韩"},    {"es-419", "西"},  {"fr", "法"},         {"DE", "德"},    {"it", "意"},    {"pt-BR", "葡"},
        {"ru", "俄"},    {"yue", "EN"},     {"vi", "EN"},         {"", "EN"},      {"z", "EN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.code));
        EXPECT_EQ(i18n::cjk_lang_glyph(c.code), c.glyph);
    }
    struct Iso {
        std::string_view code;
        std::string_view iso;
    };
    // Unlike the glyph lookup, this one compares whole codes with their case: ja and zh-cn both
    // end at the EN default.
    for (const Iso& c : std::vector<Iso>{
             {"zh-CN", "ZH"}, {"zh-TW", "ZH"}, {"ja-JP", "JA"}, {"en-US", "EN"}, {"ja", "EN"}, {"zh-cn", "EN"}}) {
        SCOPED_TRACE(std::string(c.code));
        EXPECT_EQ(i18n::target_iso(c.code), c.iso);
    }
}

struct GlyphCase {
    std::string_view locale;
    std::string_view code;
    std::string_view glyph;
};

TEST_F(LocaleTest, LangGlyphByLocale) {
    // English locales show the primary subtag in capitals, so yue gives YUE and zh-Hant gives ZH.
    // Chinese and Japanese locales use the glyph table instead, where yue has no entry and falls
    // back to EN. Under en-US an empty code stays empty.
    const std::vector<GlyphCase> cases = {
        {"en-US", "ja-JP", "JA"}, {"en-US", "yue", "YUE"}, {"en-US", "pt-BR", "PT"}, {"en-US", "zh-Hant", "ZH"},
        {"en-US", "", ""},        {"en", "ja-JP", "JA"},   {"zh-CN", "zh-TW", "繁"}, {"zh-CN", "ZH-HANT", "繁"},
        {"zh-CN", "ko", "韩"},    {"zh-TW", "yue", "EN"},  {"ja-JP", "en-US", "英"},
    };
    for (const GlyphCase& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " / " + std::string(c.code));
        set_locale(c.locale);
        EXPECT_EQ(lang_glyph(c.code), c.glyph);
    }
}

TEST_F(LocaleTest, PairArrowLabel) {
    struct Case {
        std::string_view locale;
        std::string_view first;
        std::string_view second;
        std::string_view label;
    };
    // The second language is written before the first: en-US with ja-JP reads "JA ⇄ EN". When both
    // codes get the same mark the arrow is dropped, leaving EN in English, or the glyph followed
    // by 文 in Chinese and Japanese locales.
    const std::vector<Case> cases = {
        {"en-US", "en-US", "ja-JP", "JA ⇄ EN"},
        {"en-US", "en-US", "en-GB", "EN"},
        {"zh-CN", "en-US", "en-GB", "英文"},
        {"zh-CN", "zh-TW", "zh-Hant", "繁文"},
        {"ja-JP", "zh-CN", "ja-JP", "日 ⇄ 中"},
        {"zh-TW", "ja", "ja-JP", "日文"},
        {"en-US", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " / " + std::string(c.first) + " / " + std::string(c.second));
        set_locale(c.locale);
        EXPECT_EQ(pair_arrow_label(c.first, c.second), c.label);
    }
}

TEST_F(LocaleTest, FormatMonthDay) {
    struct Case {
        std::string_view locale;
        std::string_view date;
        std::string_view expected;
    };
    // The text needs exactly three parts split by hyphens, with a month from 1 to 12 and a day
    // from 1 to 31. Input that breaks this comes back unchanged instead of giving an error or an
    // empty text. Month and day are printed as numbers, so 0003 and 007 become 3 and 7.
    const std::vector<Case> cases = {
        {"en-US", "2024-03-07", "Mar 7"},
        {"ja-JP", "2024-03-07", "3月7日"},
        {"zh-TW", "2024-12-31", "12月31日"},
        {"en-US", "2024-01-01", "Jan 1"},
        {"en-US", "x-+3-07", "Mar 7"},      // the year is not examined; "+" is allowed
        {"en-US", "2024-02-31", "Feb 31"},  // no calendar check
        {"en-US", "2024-13-01", "2024-13-01"},
        {"en-US", "2024-00-10", "2024-00-10"},
        {"en-US", "2024-03-32", "2024-03-32"},
        {"en-US", "2024-03-00", "2024-03-00"},
        {"en-US", "2024-03", "2024-03"},
        {"en-US", "2024-03-07-", "2024-03-07-"},
        {"en-US", "2024-03-07T10", "2024-03-07T10"},
        {"en-US", "2024--07", "2024--07"},
        {"en-US", "2024-+-07", "2024-+-07"},
        {"en-US", "2024- 3-07", "2024- 3-07"},
        {"en-US", "2024-4294967296-07", "2024-4294967296-07"},  // overflows 32 bits
        {"en-US", "", ""},
        {"zh-CN", "2024-0003-007", "3月7日"},  // leading zeros never appear
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " / " + std::string(c.date));
        set_locale(c.locale);
        EXPECT_EQ(format_md(c.date), c.expected);
    }
}

}  // namespace
}  // namespace halvet::i18n
