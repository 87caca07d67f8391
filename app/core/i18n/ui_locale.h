// The four UI languages and their codes.
//
//   UiLocale l = ui_locale_from_code(prefs.ui_locale);   // anything unknown -> EnUs
//   std::string_view code = ui_locale_code(l);            // "ja-JP"
//   auto name = endonym_for_code("zh-TW");                // "中文（繁體）"
//
// Thread rule: pure functions and constant data; callable from any thread.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace halvet::i18n {

// The ordinal indexes kUiLocaleCodes; keep the order.
enum class UiLocale { ZhCn = 0, ZhTw = 1, EnUs = 2, JaJp = 3 };

inline constexpr std::array<std::string_view, 4> kUiLocaleCodes = {"zh-CN", "zh-TW", "en-US", "ja-JP"};
inline constexpr std::array<UiLocale, 4> kUiLocales = {UiLocale::ZhCn, UiLocale::ZhTw, UiLocale::EnUs, UiLocale::JaJp};

std::string_view ui_locale_code(UiLocale locale);

// Exact, case-sensitive match on the whole code; every other text is EnUs.
UiLocale ui_locale_from_code(std::string_view code);

// The native name of the UI language for one of the four codes (same exact match), none otherwise.
std::optional<std::string_view> endonym_for_code(std::string_view code);

}  // namespace halvet::i18n
