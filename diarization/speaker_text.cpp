#include "diarization/speaker_text.h"

#include <unicode/uchar.h>

namespace halvet::speaker_text {

namespace {

// Decodes one scalar at `pos`; returns the scalar and advances `pos`. A malformed or overlong sequence yields
// U+FFFD and advances by one byte.
char32_t next_scalar(std::string_view s, size_t& pos) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b0 = byte(pos);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    size_t len = 0;
    char32_t value = 0;
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        value = b0 & 0x1F;
        min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        value = b0 & 0x0F;
        min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        value = b0 & 0x07;
        min = 0x10000;
    }
    if (len == 0 || pos + len > s.size()) {
        ++pos;
        return U'\uFFFD';
    }
    for (size_t i = 1; i < len; ++i) {
        const unsigned char b = byte(pos + i);
        if ((b & 0xC0) != 0x80) {
            ++pos;
            return U'\uFFFD';
        }
        value = (value << 6) | (b & 0x3F);
    }
    if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        ++pos;
        return U'\uFFFD';
    }
    pos += len;
    return value;
}

}  // namespace

bool is_white_space(char32_t c) {
    return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0;
}

std::string_view trim(std::string_view utf8) {
    size_t begin = 0;
    while (begin < utf8.size()) {
        size_t next = begin;
        if (!is_white_space(next_scalar(utf8, next))) {
            break;
        }
        begin = next;
    }
    // Walk forward once more to find the end of the last non-space scalar.
    size_t end = begin;
    size_t pos = begin;
    while (pos < utf8.size()) {
        const char32_t c = next_scalar(utf8, pos);
        if (!is_white_space(c)) {
            end = pos;
        }
    }
    return utf8.substr(begin, end - begin);
}

bool is_blank(std::string_view utf8) {
    return trim(utf8).empty();
}

std::u32string decode(std::string_view utf8) {
    std::u32string out;
    out.reserve(utf8.size());
    size_t pos = 0;
    while (pos < utf8.size()) {
        out.push_back(next_scalar(utf8, pos));
    }
    return out;
}

bool is_resolved_speaker_id(std::string_view id) {
    const std::string_view trimmed = trim(id);
    return !trimmed.empty() && !trimmed.starts_with(kUnresolvedPrefix);
}

}  // namespace halvet::speaker_text
