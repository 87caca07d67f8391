/*
 * Turns language values into code strings and back. One table serves both directions by position,
 * while two-letter codes have their own. The way back is not symmetric: ZhHans gives "zh-Hans",
 * which reads as ZhCn.
 */
#include "types/lang.h"

#include <array>
#include <utility>

namespace halvet {

namespace {

// Indexed by the numeric value of Lang, so the order must follow the enumerators: ZhTw is 4 and
// kCodes[4] is "zh-TW".
constexpr std::array<std::string_view, 13> kCodes = {
    "en-US", "zh-CN", "zh-Hans", "zh-Hant", "zh-TW", "ja-JP", "ko-KR",
    "es-ES", "fr-FR", "de-DE",   "it-IT",   "pt-BR", "ru-RU",
};

constexpr std::array<std::pair<std::string_view, Lang>, 10> kBaseCodes = {{
    {"en", Lang::EnUs},
    {"zh", Lang::ZhCn},
    {"ja", Lang::JaJp},
    {"ko", Lang::KoKr},
    {"es", Lang::EsEs},
    {"fr", Lang::FrFr},
    {"de", Lang::DeDe},
    {"it", Lang::ItIt},
    {"pt", Lang::PtBr},
    {"ru", Lang::RuRu},
}};

}  // namespace

std::string_view lang_code(Lang lang) {
    const auto index = static_cast<std::size_t>(lang);
    // A value outside the enumerators gives an empty view instead of reading past the table.
    return index < kCodes.size() ? kCodes[index] : std::string_view();
}

std::optional<Lang> lang_from_code(std::string_view code) {
    if (code.size() == 2) {
        for (const auto& [base, lang] : kBaseCodes) {
            if (base == code) {
                return lang;
            }
        }
        return std::nullopt;
    }
    if (code == "zh-Hans") {
        return Lang::ZhCn;
    }
    if (code == "zh-Hant") {
        return Lang::ZhTw;
    }
    if (code.size() != 5) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < kCodes.size(); ++i) {
        if (kCodes[i] == code) {
            return static_cast<Lang>(i);
        }
    }
    return std::nullopt;
}

}  // namespace halvet
