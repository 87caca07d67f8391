// UTF-8 text helpers. Text is UTF-8 in std::string everywhere; these functions work on code points, never on
// bytes inside a code point.
//
//   if (!text::is_valid_utf8(bytes)) bytes = text::decode_utf8_lossy(bytes);   // bad sequences -> U+FFFD
//   std::string_view head = text::slice_code_points(title, 0, 40);
//   std::string key = text::to_lower(text::trim(name));                         // ICU full mapping, White_Space
//   bool before = text::compare_utf8(a, b) < 0;                                 // code-point (byte) order
#pragma once

#include <compare>
#include <cstddef>
#include <string>
#include <string_view>

namespace halvet::text {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// One code point decoded at byte `at` (below the size). When `valid` is false, `length` is the maximal subpart: the
// longest prefix that could start a well-formed sequence (at least 1).
struct DecodedCodePoint {
    char32_t code_point = 0;
    std::size_t length = 1;
    bool valid = false;
};
DecodedCodePoint decode_at(std::string_view utf8, std::size_t at);

bool is_valid_utf8(std::string_view bytes);

// Replaces each ill-formed sequence with U+FFFD, one per maximal subpart (the Unicode-recommended practice:
// "\xE2\x82" -> one U+FFFD, "\xC0\xAF" -> two). Valid input comes back unchanged.
std::string decode_utf8_lossy(std::string_view bytes);

// Code points in valid UTF-8. In ill-formed input each maximal subpart counts as one, as after lossy decoding.
std::size_t code_point_count(std::string_view utf8);

// Up to `count` code points starting at code point `start`; empty when `start` is past the end.
std::string_view slice_code_points(std::string_view utf8, std::size_t start,
                                   std::size_t count = std::string_view::npos);

// UTF-8 byte order, which equals code-point order (unlike UTF-16 order for characters above U+FFFF).
std::strong_ordering compare_utf8(std::string_view a, std::string_view b);

// Lower-cases with ICU's full, language-neutral mapping, including context rules such as final sigma
// ("ΟΔΟΣ" -> "οδος"). Ill-formed input is decoded lossily first.
std::string to_lower(std::string_view utf8);

// Whether the code point has the Unicode White_Space property (tab to carriage return, space, U+0085, U+00A0,
// U+3000, ...).
bool is_white_space(char32_t code_point);

// Removes leading and trailing code points with the Unicode White_Space property (incl. U+00A0, U+3000).
std::string_view trim(std::string_view utf8);

// True when the text is empty or only White_Space.
bool is_blank(std::string_view utf8);

}  // namespace halvet::text
