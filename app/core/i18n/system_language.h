// The user's preferred UI language as this desktop reports it, turned into a BCP-47 tag.
//
//   SystemLanguageInputs in = read_system_language_inputs();   // Qt's list + the locale variables
//   std::string tag = preferred_language(in);                  // "zh-TW", or "" when nothing usable
//
// Sources in order: Qt's UI-language list, then LANGUAGE (first non-empty entry of its ":"-list), LC_ALL, LC_MESSAGES,
// LANG. Empty values and the "C"/"POSIX" locale say nothing and fall through to the next source.
//
// Thread rule: pure functions except read_system_language_inputs(), which reads process state (any thread).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace halvet::i18n {

struct SystemLanguageInputs {
    std::vector<std::string> ui_languages;  // QLocale::system().uiLanguages(), most preferred first
    std::string language;                   // LANGUAGE
    std::string lc_all;                     // LC_ALL
    std::string lc_messages;                // LC_MESSAGES
    std::string lang;                       // LANG
};

SystemLanguageInputs read_system_language_inputs();

// "zh_TW.UTF-8" -> "zh-TW", "sr_RS@latin" -> "sr-RS"; a BCP-47 tag comes back unchanged. "C" and "POSIX"
// (with any codeset) give "".
std::string posix_to_bcp47(std::string_view name);

// The first usable entry of the sources, as a BCP-47 tag; "" when none is usable.
std::string preferred_language(const SystemLanguageInputs& inputs);

}  // namespace halvet::i18n
