/*
 * Decodes UTF-8 into code points and tells real speaker ids from placeholders.
 */
#include "diarization/speaker_text.h"

#include "base/text.h"

#include <unicode/uchar.h>

namespace halvet::speaker_text {

bool is_white_space(char32_t c) {
    return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0;
}

std::u32string decode(std::string_view utf8) {
    std::string repaired;
    // The loop below reads continuation bytes without bounds checks, so the text must be valid
    // first. The repaired string is declared outside this block because the view points into it.
    if (!text::is_valid_utf8(utf8)) {
        repaired = text::decode_utf8_lossy(utf8);
        utf8 = repaired;
    }
    std::u32string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        const auto b0 = static_cast<unsigned char>(utf8[i]);
        // The lead byte gives the length: C3 A9 has length 2 and yields (0x03 << 6) | 0x29 = 0xE9.
        const size_t length = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
        char32_t c = length == 1 ? b0 : length == 2 ? (b0 & 0x1F) : length == 3 ? (b0 & 0x0F) : (b0 & 0x07);
        for (size_t k = 1; k < length; ++k) {
            c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        }
        out.push_back(c);
        i += length;
    }
    return out;
}

bool is_resolved_speaker_id(std::string_view id) {
    const std::string_view trimmed = text::trim(id);
    return !trimmed.empty() && !trimmed.starts_with(kUnresolvedPrefix);
}

}  // namespace halvet::speaker_text
