/*
 * Cuts the badge's text by code point, so a multi-byte first letter stays whole and upper-casing
 * touches only a single byte a to z.
 */
#include "app/core/windows/main/detail/speaker_badge.h"

#include "base/text.h"

namespace halvet::history {

std::string speaker_badge_text(std::string_view key) {
    const std::string_view trimmed = text::trim(key);
    if (trimmed.empty()) {
        return "?";
    }
    std::string first(text::slice_code_points(trimmed, 0, 1));
    if (first.size() == 1 && first[0] >= 'a' && first[0] <= 'z') {
        first[0] = static_cast<char>(first[0] - 'a' + 'A');
    }
    return first;
}

}  // namespace halvet::history
