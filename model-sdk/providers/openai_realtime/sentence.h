// Sentence-end tests that cut the OpenAI readers' segments, and the script-based source language of a text.
//
//   if (chars >= 12 && ends_with_sentence_boundary_any(source)) cut();
//   if (ends_with_sentence_boundary(translation, Lang::JaJp)) cut();   // only 。！？ for Chinese and Japanese
//   Lang lang = script_lang(source);                                    // 你好 -> ZhCn, hello -> EnUs
//   count_sentence_ends("Yes. I think so.");                            // 2
//
// Pure functions; safe from any thread.
#pragma once

#include "types/lang.h"

#include <cstddef>
#include <string_view>

namespace halvet::openai_realtime {

// The last word is a known abbreviation ("Mr.", "U.S.A.", "etc.", ...) or the text ends in an initial ("J.").
// Expects a text without trailing white space.
bool is_likely_abbreviation(std::string_view text);

// Chinese and Japanese end sentences with the full-width marks only; other languages with "." (not after an
// abbreviation), "!" or "?". Trailing white space is ignored.
bool ends_with_sentence_boundary(std::string_view text, Lang lang);

// Any of the full-width marks, "!", "?" or "." not after an abbreviation.
bool ends_with_sentence_boundary_any(std::string_view text);

// How many sentences the text ends, in any script: each run of marks that ends_with_sentence_boundary_any accepts
// at its place. An ASCII mark counts only before white space or the end ("3.5" and "e.g." inside a word do not);
// a full-width one counts wherever it stands.
std::size_t count_sentence_ends(std::string_view text);

// The language a text is written in, by script: Hangul KoKr, kana JaJp, Han ZhCn, anything else EnUs.
Lang script_lang(std::string_view text);

}  // namespace halvet::openai_realtime
