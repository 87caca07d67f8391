/*
 * Converts between UI locales, their codes and their native names. The enum's ordinal is the index
 * into both the code table and the name table, so all of them must keep the same order. Both
 * lookups by code scan kUiLocales and compare through ui_locale_code.
 */
#include "app/core/i18n/ui_locale.h"

#include <cstddef>

namespace halvet::i18n {

namespace {

// Full-width parentheses (U+FF08, U+FF09) in the Chinese names.
constexpr std::array<std::string_view, 4> kEndonyms = {"中文（简体）", "中文（繁體）", "English", "日本語"};

}  // namespace

std::string_view ui_locale_code(UiLocale locale) {
    return kUiLocaleCodes[static_cast<std::size_t>(locale)];
}

UiLocale ui_locale_from_code(std::string_view code) {
    for (UiLocale locale : kUiLocales) {
        if (ui_locale_code(locale) == code) {
            return locale;
        }
    }
    return UiLocale::EnUs;
}

std::optional<std::string_view> endonym_for_code(std::string_view code) {
    for (UiLocale locale : kUiLocales) {
        if (ui_locale_code(locale) == code) {
            return kEndonyms[static_cast<std::size_t>(locale)];
        }
    }
    return std::nullopt;
}

}  // namespace halvet::i18n
