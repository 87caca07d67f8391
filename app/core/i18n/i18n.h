// UI locale and message lookup: the process-wide current locale, key -> text with the fallback chain,
// placeholder filling, and small locale-aware label helpers.
//
//   i18n::set_locale(i18n::ui_locale_code(i18n::ui_locale_from_code(prefs.ui_locale)));
//   label->setText(to_qt(i18n::tr("menu.about")));
//   i18n::tr_with("list.speakers_count", {{"n", "3"}});     // "3 speakers"
//   i18n::format_md("2024-03-07");                          // "Mar 7" / "3月7日"
//
// Lookup chain: the current locale L; then, while L has a "-", L cut before its last "-" (trailing "-x" removed);
// then "en-US". A key found nowhere shows as the key itself.
//
// Thread rule: every function is callable from any thread; the current locale is swapped atomically and read
// without a lock, once per lookup.
#pragma once

#include "app/core/i18n/ui_locale.h"

#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace halvet::i18n {

inline constexpr std::string_view kFallbackLocale = "en-US";
// Before start-up sets a locale: a code without a table, so lookups land on en-US through the chain.
inline constexpr std::string_view kInitialLocale = "en";

class Catalogue;

struct PlaceholderValue {
    std::string_view name;
    std::string_view value;
};

// Replaces the current locale with a copy of `code` (any text). Older values stay valid for readers.
void set_locale(std::string_view code);

// The current locale exactly as last set ("en" before any set).
std::string_view current_locale_code();

// The current locale by the exact-code rule (anything but the four codes is EnUs).
UiLocale current();

// Text of `key` in the current locale by the chain, or the key itself.
std::string tr(std::string_view key);
// The same in `locale`.
std::string tr_in(std::string_view locale, std::string_view key);

// Same as tr, then "%{name}" placeholders filled in one pass.
std::string tr_with(std::string_view key, std::span<const PlaceholderValue> values);
std::string tr_with(std::string_view key, std::initializer_list<PlaceholderValue> values);

// The chain from `locale` instead of the current one; the catalogue's own text, or none.
std::optional<std::string_view> try_translate(std::string_view locale, std::string_view key);

// The lookup chain over any catalogue: `locale`, its cut-down forms, then en-US.
std::optional<std::string_view> translate_with_fallback(const Catalogue& cat, std::string_view locale,
                                                        std::string_view key);

// One left-to-right pass: each "%{name}" with a supplied name (first pair wins) becomes its value, inserted
// verbatim and never rescanned; unknown placeholders and every other character are copied unchanged.
std::string fill_placeholders(std::string_view text, std::span<const PlaceholderValue> values);

// The UI locale suggested by the user's preferred UI language on this system (see system_language.h).
UiLocale detect_default();
// The rule applied to one preferred-language text such as "zh-Hant-TW" ("" when the system has none).
UiLocale detect_default_from(std::string_view preferred_language);

// Short glyph of a language code for chips: "JA" in en-US, "日" in the CJK locales.
std::string lang_glyph(std::string_view code);

// Label of a language pair, the second code's glyph first: "JA ⇄ EN"; one glyph (or "英文") when both agree.
std::string pair_arrow_label(std::string_view first, std::string_view second);

// "YYYY-MM-DD" -> "Mar 7" (en-US) or "3月7日" (other locales); anything else comes back unchanged.
std::string format_md(std::string_view date);
// The same in `locale`.
std::string format_md(std::string_view date, std::string_view locale);

}  // namespace halvet::i18n
