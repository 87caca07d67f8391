// Text and language rules of face-to-face translation: cleaning stutters, telling a short text's language from its
// characters against the meeting's pair, and composing the translations of one text.
//
//   face_translate::collapse_repeated_text("嗯嗯嗯嗯嗯嗯嗯嗯嗯嗯");              // "嗯嗯嗯"
//   face_translate::collapse_repeated_text("ok, ok, ok, ok, ok");             // "ok, ok, ok, "
//   LangGuess g = face_translate::classify_lang("你好世界", Lang::ZhCn, Lang::EnUs, false);   // InPair ZhCn
//   Lang to = PairLangs{Lang::ZhCn, Lang::EnUs}.other(Lang::ZhTw);                         // EnUs
//
// Pure; any thread.
#pragma once

#include "types/lang.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvet {

// The meeting's language pair.
struct PairLangs {
    Lang a = Lang::ZhCn;
    Lang b = Lang::EnUs;

    // `b` when `lang` has the base code of `a` ("zh-TW" against "zh-CN"), else `a`.
    Lang other(Lang lang) const;
    friend bool operator==(const PairLangs&, const PairLangs&) = default;
};

// The result of the language test: one of the pair, a language outside it (one per script family), or no answer.
struct LangGuess {
    enum class Kind : std::uint8_t { InPair, Foreign, Undecided };
    Kind kind = Kind::Undecided;
    Lang lang = Lang::EnUs;  // InPair and Foreign only

    static LangGuess in_pair(Lang lang) { return {Kind::InPair, lang}; }
    static LangGuess foreign(Lang lang) { return {Kind::Foreign, lang}; }
    static LangGuess undecided() { return {}; }
    friend bool operator==(const LangGuess&, const LangGuess&) = default;
};

}  // namespace halvet

namespace halvet::face_translate {

// The writing family of a language.
enum class Script : std::uint8_t { Han, Japanese, Korean, Other };

// By the two letters before a "-" at byte 2: "zh" Han, "ja" Japanese, "ko" Korean; anything else Other.
Script script_of(Lang lang);

// The language of a short text against the pair (a, b), judged by its last 24 characters: kana, then hangul, then
// han, then latin letters decide, in that order; the first present decides or, below its threshold, leaves the text
// undecided. Partials need more evidence than finals (hangul 2 not 1, latin 4 not 2, three han wait for kana when
// Japanese is in the pair).
LangGuess classify_lang(std::string_view text, Lang a, Lang b, bool is_final);

// One line per (language, translation): the language's glyph, a space, the translation with line feeds as spaces.
std::string compose_translation(const std::vector<std::pair<Lang, std::string>>& translations);

// Cleans a transcript of stuttered repetitions. A run of more than 8 equal characters becomes 3 of them. Then, when
// the text splits into at least 5 pieces (each ending after white space, "," U+3001 or U+FF0C), a piece repeated
// back to back (compared without its separators, lower-cased) is kept for its first 3 occurrences only, and the
// separator-only pieces after a dropped one go with it.
std::string collapse_repeated_text(std::string_view text);

}  // namespace halvet::face_translate
