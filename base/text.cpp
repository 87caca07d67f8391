/*
 * Walks UTF-8 one code point at a time and builds validation, repair, counting, slicing and
 * trimming on that single step. decode_at reports a length of at least one even for bad input, so
 * loops that advance by it always end. Callers must keep the position below the size, because the
 * first byte is read unchecked. Lower-casing and white space outside ASCII go to ICU, while
 * comparison works on raw bytes.
 */
#include "base/text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cstring>

namespace halvet::text {

DecodedCodePoint decode_at(std::string_view bytes, std::size_t at) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    unsigned char lead = byte(at);
    if (lead < 0x80) {
        return {lead, 1, true};
    }
    std::size_t needed = 0;
    char32_t code_point = 0;
    // Allowed range of the first continuation byte; the others are always 80..BF. These ranges exclude
    // overlongs, surrogates and values above U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // C0, C1 and F5 to FF never occur in well-formed UTF-8; like stray continuation bytes, they
    // reach the last branch, which yields an invalid step of length 1.
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
        code_point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 2;
        code_point = lead & 0x0F;
        // E0 9F BF would be U+07FF, which fits in two bytes; ED A0 80 would be the surrogate
        // U+D800.
        if (lead == 0xE0) {
            low = 0xA0;
        } else if (lead == 0xED) {
            high = 0x9F;
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 3;
        code_point = lead & 0x07;
        if (lead == 0xF0) {
            low = 0x90;
        } else if (lead == 0xF4) {
            high = 0x8F;
        }
    } else {
        return {};
    }
    std::size_t length = 1;
    for (std::size_t k = 0; k < needed; ++k) {
        std::size_t i = at + 1 + k;
        if (i >= bytes.size()) {
            return {0, length, false};
        }
        unsigned char c = byte(i);
        unsigned char lo = k == 0 ? low : 0x80;
        unsigned char hi = k == 0 ? high : 0xBF;
        // The offending byte is left out of the length and decoded afresh as the next lead: E2 41
        // gives one bad byte, then the letter A.
        if (c < lo || c > hi) {
            return {0, length, false};
        }
        // For E2 82 AC the value goes 0x2, 0x82, 0x20AC.
        code_point = (code_point << 6) | (c & 0x3F);
        ++length;
    }
    return {code_point, length, true};
}

namespace {

// Byte offset of code point `index` (each maximal subpart of ill-formed input counts as one); size() if past the
// end.
std::size_t offset_of(std::string_view utf8, std::size_t index, std::size_t from = 0) {
    // `from` must be the start of a code point, and `index` counts from there.
    std::size_t at = from;
    for (std::size_t n = 0; n < index && at < utf8.size(); ++n) {
        at += decode_at(utf8, at).length;
    }
    return at;
}

bool is_white_space(const DecodedCodePoint& step) {
    // The text:: prefix is needed: this overload hides the char32_t one from an unqualified call.
    return step.valid && text::is_white_space(step.code_point);
}

}  // namespace

bool is_white_space(char32_t code_point) {
    if (code_point < 0x80) {
        return code_point == ' ' || (code_point >= '\t' && code_point <= '\r');
    }
    return u_hasBinaryProperty(static_cast<UChar32>(code_point), UCHAR_WHITE_SPACE);
}

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        DecodedCodePoint step = decode_at(bytes, at);
        if (!step.valid) {
            return false;
        }
        at += step.length;
    }
    return true;
}

std::string decode_utf8_lossy(std::string_view bytes) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        DecodedCodePoint step = decode_at(bytes, at);
        if (step.valid) {
            out.append(bytes.substr(at, step.length));
        } else {
            out.append(kReplacement);
        }
        at += step.length;
    }
    return out;
}

std::size_t code_point_count(std::string_view utf8) {
    std::size_t count = 0;
    for (std::size_t at = 0; at < utf8.size(); at += decode_at(utf8, at).length) {
        ++count;
    }
    return count;
}

std::string_view slice_code_points(std::string_view utf8, std::size_t start, std::size_t count) {
    std::size_t begin = offset_of(utf8, start);
    // Counting goes on from begin, so the skipped part is decoded only once, and npos takes the
    // rest without decoding it. A start past the end makes begin equal the size, which substr
    // accepts.
    std::size_t end = count == std::string_view::npos ? utf8.size() : offset_of(utf8, count, begin);
    return utf8.substr(begin, end - begin);
}

std::strong_ordering compare_utf8(std::string_view a, std::string_view b) {
    std::size_t common = std::min(a.size(), b.size());
    // memcmp compares unsigned bytes, as the order requires even where char is signed. Empty views
    // skip it, since their data pointer may be null.
    int byte_order = common == 0 ? 0 : std::memcmp(a.data(), b.data(), common);
    if (byte_order != 0) {
        return byte_order < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    return a.size() <=> b.size();
}

std::string to_lower(std::string_view utf8) {
    std::string valid = is_valid_utf8(utf8) ? std::string(utf8) : decode_utf8_lossy(utf8);
    icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())));
    // The root locale keeps the result independent of the process's default locale.
    text.toLower(icu::Locale::getRoot());
    std::string out;
    text.toUTF8String(out);
    return out;
}

namespace {

// Bytes of White_Space at the start of the text.
std::size_t leading_white_space(std::string_view utf8) {
    std::size_t begin = 0;
    while (begin < utf8.size()) {
        DecodedCodePoint step = decode_at(utf8, begin);
        if (!is_white_space(step)) {
            break;
        }
        begin += step.length;
    }
    return begin;
}

}  // namespace

std::string_view trim(std::string_view utf8) {
    const std::size_t begin = leading_white_space(utf8);
    // Decoding runs forwards, so one pass moves end past each code point that is not white space:
    // " a b " gives begin 1 and end 4. All-white text leaves end at begin, an empty view.
    std::size_t end = begin;
    for (std::size_t at = begin; at < utf8.size();) {
        DecodedCodePoint step = decode_at(utf8, at);
        at += step.length;
        if (!is_white_space(step)) {
            end = at;
        }
    }
    return utf8.substr(begin, end - begin);
}

bool is_blank(std::string_view utf8) {
    // Stops at the first other code point: a long text is not walked to its end.
    return leading_white_space(utf8) == utf8.size();
}

}  // namespace halvet::text
