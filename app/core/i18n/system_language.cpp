/*
 * Finds the user's preferred language in two steps: one function takes a snapshot of Qt's list and
 * the locale variables, the other picks from that snapshot without touching the process. Each
 * candidate goes through posix_to_bcp47, whose empty result means "try the next one".
 */
#include "app/core/i18n/system_language.h"

#include <QtCore/QLocale>
#include <QtCore/QStringList>

#include <algorithm>
#include <cstdlib>

namespace halvet::i18n {

namespace {

// An unset variable and an empty one both come back as "". The null check is needed because a
// std::string must not be built from a null pointer.
std::string env_or_empty(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

}  // namespace

SystemLanguageInputs read_system_language_inputs() {
    SystemLanguageInputs in;
    const QStringList languages = QLocale::system().uiLanguages();
    for (const QString& entry : languages) {
        in.ui_languages.push_back(entry.toStdString());
    }
    in.language = env_or_empty("LANGUAGE");
    in.lc_all = env_or_empty("LC_ALL");
    in.lc_messages = env_or_empty("LC_MESSAGES");
    in.lang = env_or_empty("LANG");
    return in;
}

std::string posix_to_bcp47(std::string_view name) {
    const std::size_t cut = name.find_first_of(".@");
    std::string tag(name.substr(0, cut));
    std::replace(tag.begin(), tag.end(), '_', '-');
    // Tested after the cut, so "C.UTF-8" is first reduced to "C" and then rejected too. Without a
    // "." or "@" the cut is npos and the whole name is kept.
    if (tag == "C" || tag == "POSIX") {
        return {};
    }
    return tag;
}

std::string preferred_language(const SystemLanguageInputs& inputs) {
    // Qt reports the C locale as a language of its own; it names no preference, so keep looking.
    if (!inputs.ui_languages.empty()) {
        // Only the first entry of Qt's list is tried; if it gives nothing, the search moves on to
        // the variables, not to the second entry.
        std::string tag = posix_to_bcp47(inputs.ui_languages.front());
        if (!tag.empty()) {
            return tag;
        }
    }
    std::string_view language = inputs.language;
    while (!language.empty()) {
        const std::size_t colon = language.find(':');
        std::string tag = posix_to_bcp47(language.substr(0, colon));
        if (!tag.empty()) {
            return tag;
        }
        // The npos case needs its own branch: npos + 1 wraps to 0, and the loop would never end.
        // With "C:de_DE:en", "C" is skipped and "de-DE" is returned.
        language = colon == std::string_view::npos ? std::string_view() : language.substr(colon + 1);
    }
    for (std::string_view candidate :
         {std::string_view(inputs.lc_all), std::string_view(inputs.lc_messages), std::string_view(inputs.lang)}) {
        std::string tag = posix_to_bcp47(candidate);
        if (!tag.empty()) {
            return tag;
        }
    }
    return {};
}

}  // namespace halvet::i18n
