/*
 * Holds the text rules the translation worker relies on: which language a short text is in, which
 * member of the pair is its counterpart, how several translations are joined into one string, and
 * how stuttered repetitions are cut. The language test counts characters per script in the tail of
 * the text and maps the winning script onto the pair, or onto one fixed language when no member is
 * written in it. The stutter filter works in two passes, first over single characters and then
 * over pieces between separators, and the second pass reads views into the result of the first.
 * Nothing is kept between calls.
 */
#include "app/core/live/face_translate.h"

#include "app/core/i18n/lang_glyph.h"
#include "base/text.h"
#include "types/script_ranges.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace halvet::face_translate {

namespace {

constexpr std::size_t kRunKept = 8;       // a run up to this long stays
constexpr std::size_t kRunShortened = 3;  // a longer one keeps this many
constexpr std::size_t kMinPieces = 5;
constexpr int kPhraseKept = 3;

bool is_separator(char32_t c) {
    if (c < 0x80) {
        return c == U',' || c == U' ' || (c >= U'\t' && c <= U'\r');
    }
    return c == U'\u3001' || c == U'\uFF0C' || (!script::is_cjk_like(c) && text::is_white_space(c));
}

std::string collapse_character_runs(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t length = text::decode_at(text, at).length;
        const std::string_view ch = text.substr(at, length);
        std::size_t run = 1;
        std::size_t end = at + length;
        // A stray lead byte can equal the first byte of the whole character after it; the length
        // check keeps that character from being cut apart and counted into the run.
        while (end < text.size() && text.substr(end, length) == ch && text::decode_at(text, end).length == length) {
            ++run;
            end += length;
        }
        // Eight equal characters stay eight, while nine become three.
        const std::size_t kept = run > kRunKept ? kRunShortened : run;
        for (std::size_t i = 0; i < kept; ++i) {
            out.append(ch);
        }
        at = end;
    }
    return out;
}

// Pieces that each end right after a separator; the last may end without one.
std::vector<std::string_view> split_pieces(std::string_view text) {
    // The pieces are views into the argument, so its string must outlive them and stay unchanged.
    // Each separator ends a piece of its own: "ok, ok" gives "ok,", " " and "ok".
    std::vector<std::string_view> pieces;
    std::size_t piece_start = 0;
    for (std::size_t at = 0; at < text.size();) {
        const auto decoded = text::decode_at(text, at);
        at += decoded.length;
        if (decoded.valid && is_separator(decoded.code_point)) {
            pieces.push_back(text.substr(piece_start, at - piece_start));
            piece_start = at;
        }
    }
    if (piece_start < text.size()) {
        pieces.push_back(text.substr(piece_start));
    }
    return pieces;
}

// Invalid bytes answer true, so a piece that holds some takes the full lower-casing path instead
// of the plain copy.
bool changes_when_lowercased(const text::DecodedCodePoint& decoded) {
    const char32_t c = decoded.code_point;
    if (!decoded.valid) {
        return true;
    }
    if (c < 0x80) {
        return c >= U'A' && c <= U'Z';
    }
    return !script::is_cjk_like(c) && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CHANGES_WHEN_LOWERCASED);
}

std::string core_of(std::string_view piece) {
    // One pass: the first and the last character that is not a separator bound the core.
    std::size_t first = piece.size();
    std::size_t end = 0;
    bool cased = false;
    for (std::size_t at = 0; at < piece.size();) {
        const auto decoded = text::decode_at(piece, at);
        if (!decoded.valid || !is_separator(decoded.code_point)) {
            first = std::min(first, at);
            end = at + decoded.length;
        }
        // Most cores (CJK, lower-case words) have nothing to lower-case; ICU runs only for those that do.
        cased = cased || changes_when_lowercased(decoded);
        at += decoded.length;
    }
    // Only separators were seen: `first` still stands at the piece's size and `end` at 0. The
    // empty core tells the caller that this piece is no phrase.
    if (first >= end) {
        return {};
    }
    const std::string_view core = piece.substr(first, end - first);
    return cased ? text::to_lower(core) : std::string(core);
}

std::string_view base_of(Lang lang) {
    const std::string_view code = lang_code(lang);
    // Without a "-" the search gives npos and the whole code is the base.
    return code.substr(0, code.find('-'));
}

// The text judged by the language test.
constexpr std::size_t kJudgedChars = 24;
constexpr int kHangulFinal = 1;
constexpr int kHangulPartial = 2;
constexpr int kLatinFinal = 2;
constexpr int kLatinPartial = 4;
constexpr int kHanAlone = 3;  // more han than this decide a partial even with Japanese in the pair

// The answer of a script that decided: the pair member written in it, else the family's fixed language.
LangGuess decide(Script script, Script sa, Script sb, Lang a, Lang b, Lang foreign) {
    // When both members share a script the first one wins: for the pair English and French, any
    // text decided by latin letters is taken as `a`.
    if (sa == script) {
        return LangGuess::in_pair(a);
    }
    if (sb == script) {
        return LangGuess::in_pair(b);
    }
    return LangGuess::foreign(foreign);
}

}  // namespace

Script script_of(Lang lang) {
    const std::string_view code = lang_code(lang);
    if (code.find('-') != 2) {
        return Script::Other;
    }
    const std::string_view base = code.substr(0, 2);
    if (base == "zh") {
        return Script::Han;
    }
    if (base == "ja") {
        return Script::Japanese;
    }
    if (base == "ko") {
        return Script::Korean;
    }
    return Script::Other;
}

LangGuess classify_lang(std::string_view text, Lang a, Lang b, bool is_final) {
    std::vector<char32_t> chars;
    chars.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const auto decoded = text::decode_at(text, at);
        // An invalid sequence still takes a place in the judged window, but as a character that
        // counts for no script.
        chars.push_back(decoded.valid ? decoded.code_point : U'\uFFFD');
        at += decoded.length;
    }
    // Only the tail counts, so a speaker who switches language is judged by the newest words. With
    // 30 characters the first 6 are skipped.
    const std::size_t from = chars.size() > kJudgedChars ? chars.size() - kJudgedChars : 0;
    int kana = 0;
    int han = 0;
    int hangul = 0;
    int latin = 0;
    for (std::size_t i = from; i < chars.size(); ++i) {
        const char32_t c = chars[i];
        kana += script::is_kana(c) ? 1 : 0;
        han += script::is_han(c) ? 1 : 0;
        hangul += script::is_hangul(c) ? 1 : 0;
        latin += (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') ? 1 : 0;
    }
    const Script sa = script_of(a);
    const Script sb = script_of(b);
    // Japanese mixes kana with han, so a single kana has to outweigh any number of han. Testing
    // han first would take most Japanese sentences for Chinese.
    if (kana > 0) {
        return decide(Script::Japanese, sa, sb, a, b, Lang::JaJp);
    }
    if (hangul > 0) {
        if (hangul < (is_final ? kHangulFinal : kHangulPartial)) {
            return LangGuess::undecided();
        }
        return decide(Script::Korean, sa, sb, a, b, Lang::KoKr);
    }
    if (han > 0) {
        const bool japanese_in_pair = sa == Script::Japanese || sb == Script::Japanese;
        // With Japanese in the pair, a partial of three han waits, since kana may still follow. A
        // fourth han decides it as Chinese, which for Japanese and English is a foreign language,
        // and a final does not wait at all.
        if (!is_final && han <= kHanAlone && japanese_in_pair) {
            return LangGuess::undecided();
        }
        return decide(Script::Han, sa, sb, a, b, Lang::ZhCn);
    }
    if (latin > 0) {
        if (latin < (is_final ? kLatinFinal : kLatinPartial)) {
            return LangGuess::undecided();
        }
        return decide(Script::Other, sa, sb, a, b, Lang::EnUs);
    }
    // Reached when none of the four scripts occurs in the window, for example with digits and
    // punctuation only.
    return LangGuess::undecided();
}

std::string compose_translation(const std::vector<std::pair<Lang, std::string>>& translations) {
    std::string out;
    for (std::size_t i = 0; i < translations.size(); ++i) {
        const auto& [lang, translation] = translations[i];
        if (i > 0) {
            out.push_back('\n');
        }
        out.append(i18n::cjk_lang_glyph(lang_code(lang)));
        out.push_back(' ');
        std::string line = translation;
        // A line break separates the languages in the result, so a translation must not bring its
        // own.
        std::replace(line.begin(), line.end(), '\n', ' ');
        out.append(line);
    }
    return out;
}

std::string collapse_repeated_text(std::string_view text) {
    std::string collapsed = collapse_character_runs(text);
    // The pieces point into `collapsed`, which therefore must not be changed or moved from until
    // the loop below has ended.
    const auto pieces = split_pieces(collapsed);
    if (pieces.size() < kMinPieces) {
        return collapsed;
    }
    std::string out;
    out.reserve(collapsed.size());
    std::string last_core;
    bool last_dropped = false;
    int count = 0;
    for (std::string_view piece : pieces) {
        std::string core = core_of(piece);
        // A separator-only piece shares the fate of the phrase before it and does not break a
        // repetition. In "ok, ok, ok, ok, ok" the nine pieces hold five phrases; the first three
        // stay with their commas and spaces, the rest go, and "ok, ok, ok, " is left.
        if (core.empty()) {
            if (!last_dropped) {
                out.append(piece);
            }
            continue;
        }
        // `last_core` starts empty and `core` is not empty here, so the first phrase always starts
        // a new count.
        if (core != last_core) {
            last_core = std::move(core);
            count = 1;
        } else {
            ++count;
        }
        last_dropped = count > kPhraseKept;
        if (!last_dropped) {
            out.append(piece);
        }
    }
    return out;
}

}  // namespace halvet::face_translate

namespace halvet {

Lang PairLangs::other(Lang lang) const {
    // Only the base codes are compared, so a regional variant of `a` still leads to `b`. For a
    // pair of one language twice the answer is that language itself, which the worker then strikes
    // from its targets.
    return face_translate::base_of(lang) == face_translate::base_of(a) ? b : a;
}

}  // namespace halvet
