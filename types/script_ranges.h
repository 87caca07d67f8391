// Code-point classes of the East Asian scripts, shared by every rule that guesses a language from its characters.
//
//   if (script::is_kana(c)) ++kana;
//   bool cjk_like = script::is_cjk_like(c);   // kana, han or hangul
//
// Pure; any thread.
#pragma once

namespace halvet::script {

// Hiragana, katakana, katakana phonetic extensions and half-width katakana.
constexpr bool is_kana(char32_t c) {
    return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF) || (c >= 0xFF66 && c <= 0xFF9D);
}

// CJK unified ideographs, extension A and the compatibility ideographs.
constexpr bool is_han(char32_t c) {
    return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF);
}

// Hangul jamo, compatibility jamo and syllables.
constexpr bool is_hangul(char32_t c) {
    return (c >= 0x1100 && c <= 0x11FF) || (c >= 0x3130 && c <= 0x318F) || (c >= 0xAC00 && c <= 0xD7AF);
}

constexpr bool is_cjk_like(char32_t c) {
    return is_kana(c) || is_han(c) || is_hangul(c);
}

}  // namespace halvet::script
