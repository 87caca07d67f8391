#include "app/core/i18n/catalogue.h"
#include "app/core/i18n/i18n.h"
#include "app/core/tests/i18n/test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace halvet::i18n {
namespace {

using testing::LocaleTest;

// A small catalogue in which each text names the table it came from, so a test sees which link of the chain
// answered.
Catalogue chain_fixture() {
    const std::vector<std::string_view> lines = {
        "key\ten-US\tzh-CN\tzh-TW\tzh\ten\tja-JP",
        "k.all\tall en-US\tall zh-CN\tall zh-TW\tall zh\tall en\tall ja-JP",
        "k.no_tw\tno_tw en-US\tno_tw zh-CN\t\t\t\t",
        "k.bare\tbare en-US\t\t\tbare zh\tbare en\t",
    };
    ParsedCatalogue parsed = parse_message_table(lines);
    EXPECT_TRUE(parsed.problems.empty());
    // Empty cells stand for "not in this table".
    Catalogue out;
    for (std::string_view locale : parsed.catalogue.available_locales()) {
        for (std::string_view key : parsed.catalogue.keys(locale)) {
            std::string_view text = *parsed.catalogue.translate(locale, key);
            if (!text.empty()) {
                out.insert(locale, key, text);
            }
        }
    }
    return out;
}

TEST(I18nFallbackChain, WalksCutDownLocalesThenEnUs) {
    const Catalogue cat = chain_fixture();
    struct Case {
        std::string_view locale;
        std::string_view key;
        std::optional<std::string_view> expected;
    };
    const std::array<Case, 10> cases = {{
        {"zh-TW", "k.all", "all zh-TW"},
        // Missing in zh-TW: zh, then en-US; never the zh-CN text.
        {"zh-TW", "k.no_tw", "no_tw en-US"},
        {"zh-TW", "k.bare", "bare zh"},
        {"en-x-test", "k.bare", "bare en"},  // en-x-test -> en-x -> en (the "-x" is dropped)
        {"zh-x-x-TW", "k.bare", "bare zh"},  // repeated "-x" tails are all dropped
        {"ja-JP", "k.bare", "bare en-US"},   // ja has no table, en-US answers
        {"fr-FR", "k.all", "all en-US"},
        {"zh-cn", "k.all", "all zh"},  // exact comparison: no zh-cn table, its cut "zh" answers
        {"", "k.all", "all en-US"},
        {"zh-TW", "k.none", std::nullopt},
    }};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " / " + std::string(c.key));
        EXPECT_EQ(translate_with_fallback(cat, c.locale, c.key), c.expected);
    }
}

TEST_F(LocaleTest, StartsAsEnAndAnswersInEnUs) {
    EXPECT_EQ(current_locale_code(), "en");
    EXPECT_EQ(current(), UiLocale::EnUs);
    EXPECT_EQ(tr("menu.about"), "About Halvet");
}

TEST_F(LocaleTest, TrFollowsTheCurrentLocale) {
    set_locale("ja-JP");
    EXPECT_EQ(current(), UiLocale::JaJp);
    EXPECT_EQ(tr("menu.file"), "ファイル");
    set_locale("zh-CN");
    EXPECT_EQ(tr("main.audio_dir_fallback_title"), "会话");
    set_locale("zh-TW");
    EXPECT_EQ(tr("main.audio_dir_fallback_title"), "會話");
    // Unknown or differently cased codes read as en-US.
    set_locale("zh-cn");
    EXPECT_EQ(current(), UiLocale::EnUs);
    EXPECT_EQ(tr("main.audio_dir_fallback_title"), "Session");
}

TEST_F(LocaleTest, MissingKeyShowsTheKeyOrNothing) {
    set_locale("ja-JP");
    EXPECT_EQ(tr("no.such_key"), "no.such_key");
    EXPECT_EQ(tr_with("no.such_key", {{"n", "1"}}), "no.such_key");
    EXPECT_EQ(try_translate("ja-JP", "no.such_key"), std::nullopt);
}

TEST_F(LocaleTest, TryTranslateRunsTheChainFromTheGivenLocale) {
    set_locale("ja-JP");
    EXPECT_EQ(try_translate("zh-TW", "main.audio_dir_fallback_title"), std::optional<std::string_view>("會話"));
    EXPECT_EQ(try_translate("en", "main.audio_dir_fallback_title"), std::optional<std::string_view>("Session"));
    // The catalogue's own storage, not a copy: two calls see the same bytes.
    EXPECT_EQ(try_translate("en-US", "menu.about")->data(), try_translate("en", "menu.about")->data());
}

TEST(I18nPlaceholders, FillsInOnePass) {
    struct Case {
        std::string_view text;
        std::vector<PlaceholderValue> values;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"%{n} min", {{"n", "5"}}, "5 min"},
        {"%{pct}%", {{"pct", "40"}}, "40%"},
        {"v%{version} (build %{build})", {{"version", "1.2"}}, "v1.2 (build %{build})"},
        // A value holding a placeholder is inserted verbatim, never expanded again.
        {"%{a} and %{b}", {{"a", "%{b}"}, {"b", "B"}}, "%{b} and B"},
        {"%{n}", {{"n", "%{n}"}}, "%{n}"},
        // The first pair of a name counts.
        {"%{n}", {{"n", "first"}, {"n", "second"}}, "first"},
        // Braces without "%" and a "%" without "{" are plain text.
        {"{target_lang} 100% {tldr_len}", {{"target_lang", "x"}, {"tldr_len", "y"}}, "{target_lang} 100% {tldr_len}"},
        {"50%{", {{"n", "1"}}, "50%{"},
        {"%{}", {{"", "x"}}, "%{}"},
        {"%{a%{n}}", {{"n", "1"}}, "%{a1}"},
        {"%{start} — %{end}", {{"start", "10:00"}, {"end", "11:30"}}, "10:00 — 11:30"},
        {"「%{title}」", {{"title", "周会"}}, "「周会」"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        EXPECT_EQ(fill_placeholders(c.text, c.values), c.expected);
    }
}

TEST_F(LocaleTest, TrWithUsesTheLocaleText) {
    EXPECT_EQ(tr_with("list.speakers_count", {{"n", "3"}}), "3 speakers");
    EXPECT_EQ(tr_with("settings.update.available", {{"version", "0.9.0"}}),
              "New version 0.9.0 (build %{build}) available");
    EXPECT_EQ(tr_with("record.header_meta", {{"date", "2024-03-07"}, {"start", "10:00"}, {"end", "11:00"}, {"n", "4"}}),
              "2024-03-07 · 10:00 — 11:00 · 4 segments");
    set_locale("zh-TW");
    EXPECT_EQ(tr_with("list.speakers_count", {{"n", "3"}}), "3 位發言人");
    set_locale("ja-JP");
    EXPECT_EQ(tr_with("detail.resume_guard_body", {{"resume", "A"}, {"live", "B"}}),
              "同時に録音できる会議は 1 つです。「A」を再開すると、先に「B」を終了して保存します。");
}

// Readers on several threads while the UI thread switches the locale: every read sees a whole text of one of
// the locales, and no data race (this test is also run under ThreadSanitizer).
TEST_F(LocaleTest, ConcurrentLookupsWhileSwitching) {
    const std::set<std::string> allowed = {"About Halvet", std::string(*try_translate("ja-JP", "menu.about")),
                                           std::string(*try_translate("zh-CN", "menu.about")),
                                           std::string(*try_translate("zh-TW", "menu.about"))};
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                if (!allowed.contains(tr("menu.about"))) {
                    bad.fetch_add(1);
                }
                (void)current();
                (void)format_md("2024-03-07");
            }
        });
    }
    const std::array<std::string_view, 5> codes = {"zh-CN", "zh-TW", "en-US", "ja-JP", "en"};
    for (int round = 0; round < 2000; ++round) {
        set_locale(codes[static_cast<std::size_t>(round) % codes.size()]);
    }
    stop.store(true);
    for (std::thread& t : readers) {
        t.join();
    }
    EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace halvet::i18n
