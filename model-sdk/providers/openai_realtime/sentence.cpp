/*
 * Decides where a sentence ends and which script a text is written in, working on decoded code
 * points instead of bytes. The boundary tests drop trailing white space, look at the last code
 * point and, for a ".", ask is_likely_abbreviation whether the dot belongs to a word.
 * count_sentence_ends walks a whole text and applies the same test to the prefix ending at each
 * candidate mark, so counting and cutting follow one rule. Ill-formed UTF-8 is replaced before
 * decoding, since the decoder has no bounds checks of its own.
 */
#include "model-sdk/providers/openai_realtime/sentence.h"

#include "base/text.h"
#include "types/script_ranges.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace halvet::openai_realtime {

namespace {

// Matched exactly, including case and the final dot. Entries must be ASCII, because their byte
// length is compared with a length in code points. The array size must equal the number of
// entries: a spare empty one would match the empty word after trailing white space.
constexpr std::array<std::string_view, 57> kAbbreviations = {
    "Mr.",  "Mrs.",   "Ms.",   "Dr.",  "Prof.", "Sr.",    "Jr.",  "St.",   "Ave.",  "Blvd.", "Rd.",  "U.S.",
    "U.K.", "U.S.A.", "E.U.",  "U.N.", "Inc.",  "Ltd.",   "Co.",  "Corp.", "Bros.", "i.e.",  "e.g.", "etc.",
    "vs.",  "viz.",   "cf.",   "a.m.", "p.m.",  "A.M.",   "P.M.", "No.",   "Nos.",  "vol.",  "Vol.", "pp.",
    "Jan.", "Feb.",   "Mar.",  "Apr.", "Jun.",  "Jul.",   "Aug.", "Sep.",  "Sept.", "Oct.",  "Nov.", "Dec.",
    "Mon.", "Tue.",   "Tues.", "Wed.", "Thu.",  "Thurs.", "Fri.", "Sat.",  "Sun.",
};

constexpr char32_t kIdeographicFullStop = 0x3002;
constexpr char32_t kFullWidthExclamation = 0xFF01;
constexpr char32_t kFullWidthQuestion = 0xFF1F;

bool is_full_width_mark(char32_t c) {
    return c == kIdeographicFullStop || c == kFullWidthExclamation || c == kFullWidthQuestion;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Code points of `text`; ill-formed sequences become U+FFFD first.
std::vector<char32_t> code_points(std::string_view text) {
    // Declared outside the branch because `text` may be pointed at it and is read until the
    // function returns.
    std::string valid;
    if (!text::is_valid_utf8(text)) {
        valid = text::decode_utf8_lossy(text);
        text = valid;
    }
    std::vector<char32_t> out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // Masks off the length bits of the lead byte, then each further byte adds six bits. For
        // "。" (E3 80 82): E3 & 0F = 3, then C0, then 3002. Reading `i + k` stays in range only
        // because the text is valid UTF-8 by now.
        char32_t c = length == 1 ? lead : lead & (0xFF >> (length + 1));
        for (std::size_t k = 1; k < length; ++k) {
            c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        out.push_back(c);
        i += length;
    }
    return out;
}

std::string_view trim_end(std::string_view text) {
    std::string_view trimmed = text::trim(text);
    if (trimmed.empty()) {
        return {};
    }
    // text::trim cuts both ends, so the leading white space is put back: for "  Hi. " the trimmed
    // part starts at 2 with size 3, which gives the first 5 bytes.
    return text.substr(0, static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size());
}

// The last code point of a non-empty valid or lossy text.
char32_t last_code_point(std::string_view text) {
    // Four bytes hold the longest code point. The cut may split an earlier character, but its
    // leftover bytes only become replacement characters in front of the last one.
    return code_points(text.substr(text.size() > 4 ? text.size() - 4 : 0)).back();
}

bool ends_with_latin_boundary(std::string_view trimmed, char32_t last) {
    if (last == U'!' || last == U'?') {
        return true;
    }
    return last == U'.' && !is_likely_abbreviation(trimmed);
}

}  // namespace

bool is_likely_abbreviation(std::string_view text) {
    const std::vector<char32_t> chars = code_points(text);
    const auto space = std::find_if(chars.rbegin(), chars.rend(), is_white_space);
    // Index just past the last white space, or 0 when there is none. In "Hi Mr." the space is at
    // 2, so the word starts at 3 and has length 3.
    const std::size_t word_start = static_cast<std::size_t>(chars.rend() - space);
    const std::size_t word_length = chars.size() - word_start;
    const bool listed = std::any_of(kAbbreviations.begin(), kAbbreviations.end(), [&](std::string_view entry) {
        return entry.size() == word_length && std::equal(entry.begin(), entry.end(), chars.begin() + word_start,
                                                         [](char a, char32_t b) { return char32_t(a) == b; });
    });
    if (listed) {
        return true;
    }
    const std::size_t n = chars.size();
    // From here on only a single capital before the final dot can count as an initial.
    if (n < 2 || chars[n - 1] != U'.' || chars[n - 2] < U'A' || chars[n - 2] > U'Z') {
        return false;
    }
    if (n == 2) {
        return true;
    }
    const char32_t before = chars[n - 3];
    // The capital must stand alone: "by J.", "X.Y." and "(J." are initials, while "NASA." is not,
    // because a letter precedes its last "A".
    return is_white_space(before) || before == U'.' || before == U'(';
}

bool ends_with_sentence_boundary(std::string_view text, Lang lang) {
    const std::string_view trimmed = trim_end(text);
    if (trimmed.empty()) {
        return false;
    }
    const char32_t last = last_code_point(trimmed);
    switch (lang) {
        case Lang::ZhCn:
        case Lang::ZhHans:
        case Lang::ZhHant:
        case Lang::ZhTw:
        case Lang::JaJp:
            // ASCII marks do not count here, so "OK." is no boundary for Japanese; likewise "OK？"
            // is none in the default branch.
            return is_full_width_mark(last);
        default:
            return ends_with_latin_boundary(trimmed, last);
    }
}

bool ends_with_sentence_boundary_any(std::string_view text) {
    const std::string_view trimmed = trim_end(text);
    if (trimmed.empty()) {
        return false;
    }
    const char32_t last = last_code_point(trimmed);
    return is_full_width_mark(last) || ends_with_latin_boundary(trimmed, last);
}

std::size_t count_sentence_ends(std::string_view text) {
    std::string valid;
    // Repaired here as well as in code_points, because the byte offsets in `end` must refer to the
    // same text that was decoded.
    if (!text::is_valid_utf8(text)) {
        valid = text::decode_utf8_lossy(text);
        text = valid;
    }
    const auto is_mark = [](char32_t c) { return c == U'.' || c == U'!' || c == U'?' || is_full_width_mark(c); };
    const std::vector<char32_t> chars = code_points(text);
    std::size_t count = 0;
    std::size_t end = 0;  // byte offset just past chars[i]
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const char32_t c = chars[i];
        end += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        if (!is_mark(c)) {
            continue;
        }
        if (i + 1 < chars.size()) {
            const char32_t next = chars[i + 1];
            // In a run only the last mark can count: "Wait... what?!" gives 2. The second
            // condition skips the dot in "3.5", where a digit follows.
            if (is_mark(next) || (!is_full_width_mark(c) && !is_white_space(next))) {
                continue;
            }
        }
        if (ends_with_sentence_boundary_any(text.substr(0, end))) {
            ++count;
        }
    }
    return count;
}

// Hangul or kana decides at its first occurrence, but Han is only remembered, because kana may
// still follow: "日本語です" is Japanese, not Chinese. Han outweighs Latin letters, and an empty text
// gives EnUs.
Lang script_lang(std::string_view text) {
    bool han = false;
    for (char32_t c : code_points(text)) {
        if (script::is_hangul(c)) {
            return Lang::KoKr;
        }
        if (script::is_kana(c)) {
            return Lang::JaJp;
        }
        // The supplementary ideograph planes count too: rare names are written there.
        han = han || script::is_han(c) || (c >= 0x20000 && c <= 0x3FFFF);
    }
    return han ? Lang::ZhCn : Lang::EnUs;
}

}  // namespace halvet::openai_realtime
