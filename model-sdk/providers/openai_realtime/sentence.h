// Sentence-end tests that cut the OpenAI readers' segments, and the script-based source language of a text.
//
//   if (chars >= 12 && ends_with_sentence_boundary_any(source)) cut();
//   if (ends_with_sentence_boundary(translation, Lang::JaJp)) cut();   // only 。！？ for Chinese and Japanese
//   Lang lang = script_lang(source);                                    // 你好 -> ZhCn, hello -> EnUs
//
// Pure functions; safe from any thread.
#pragma once

#include "types/lang.h"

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

// The language a text is written in, by script: Hangul KoKr, kana JaJp, Han ZhCn, anything else EnUs.
Lang script_lang(std::string_view text);

}  // namespace halvet::openai_realtime
