// Language-code helpers for the windows' language chips and target-language labels.
//
//   i18n::cjk_lang_glyph("ja-JP");   // "日"
//   i18n::target_iso("zh-TW");   // "ZH"
//   i18n::target_name("ja-JP");  // "日本語"
//   const std::string* text = i18n::translation_for(translations, "en-US");   // or "en"
//
// Thread rule: pure functions; callable from any thread.
#pragma once

#include <array>
#include <map>
#include <string>
#include <string_view>

namespace halvet::i18n {

// One target language of translation: a BCP 47 code and its label "ISO · endonym".
struct TargetLang {
    std::string_view code;
    std::string_view label;
};

// The target languages, in the order the pickers list them.
inline constexpr std::array<TargetLang, 4> TARGETS = {{
    {"zh-CN", "ZH · 简体中文"},
    {"en-US", "EN · English"},
    {"ja-JP", "JA · 日本語"},
    {"zh-TW", "ZH · 繁體中文"},
}};

// CJK glyph of a language for chips in a CJK interface: "繁" for zh-tw / zh-hant (any case), else by the first
// two letters ("中", "英", "日", "韩", ...); codes without a glyph get target_iso().
std::string cjk_lang_glyph(std::string_view code);

// The short code of the target-language label: "ZH", "JA" or "EN" (every code but the four exact ones is "EN").
std::string target_iso(std::string_view code);

// The endonym of the target-language label: "简体中文", "English", "日本語", "繁體中文" (exact codes only).
std::string target_name(std::string_view code);

// The text stored under `code`, else under its part before the first "-"; none when neither is there. Any map
// from language code to text (a view model's std::map, a payload's Translations).
template <typename Map>
const std::string* translation_for(const Map& translations, std::string_view code) {
    if (auto found = translations.find(std::string(code)); found != translations.end()) {
        return &found->second;
    }
    if (auto found = translations.find(std::string(code.substr(0, code.find('-')))); found != translations.end()) {
        return &found->second;
    }
    return nullptr;
}
inline const std::string* translation_for(const std::map<std::string, std::string>& translations,
                                          std::string_view code) {
    return translation_for<std::map<std::string, std::string>>(translations, code);
}

}  // namespace halvet::i18n
