// The languages known to the speech providers.
//
//   std::optional<Lang> lang = lang_from_code("zh-Hans");   // ZhCn
//   std::string_view code = lang_code(Lang::EnUs);          // "en-US"
//
// Plain values; safe to copy between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace halvet {

enum class Lang : std::uint8_t {
    EnUs = 0,
    ZhCn = 1,
    ZhHans = 2,
    ZhHant = 3,
    ZhTw = 4,
    JaJp = 5,
    KoKr = 6,
    EsEs = 7,
    FrFr = 8,
    DeDe = 9,
    ItIt = 10,
    PtBr = 11,
    RuRu = 12,
};

// The full code ("en-US", "zh-Hans", ...).
std::string_view lang_code(Lang lang);

// Exact, case-sensitive match of a two-letter base code, a full code, or "zh-Hans"/"zh-Hant" (which give ZhCn and
// ZhTw). Anything else, including surrounding blanks, gives none.
std::optional<Lang> lang_from_code(std::string_view code);

}  // namespace halvet
