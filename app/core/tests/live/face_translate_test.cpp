// The face-to-face text rules: collapsing stuttered repetitions, the language test against the pair, composing.
#include "app/core/live/face_translate.h"

#include <gtest/gtest.h>

#include <vector>

namespace halvet {
namespace {

TEST(CollapseRepeatedText, Table) {
    struct Case {
        std::string in;
        std::string out;
    };
    const std::vector<Case> cases{
        {"", ""},
        {"plain text", "plain text"},
        // Character runs: up to 8 stay, longer ones keep 3.
        {"abbbbbbbbbbb", "abbb"},
        {"aaaaaaaa", "aaaaaaaa"},
        {"aaaaaaaaa", "aaa"},
        {"嗯嗯嗯嗯嗯嗯嗯嗯嗯嗯嗯嗯对", "嗯嗯嗯对"},
        {"xxxxxxxxxyyyyyyyyy", "xxxyyy"},
        // Phrase runs: the fourth and later back-to-back copies go, with the separators that follow them.
        {"hi, hi, hi, hi, hi", "hi, hi, hi, "},
        {"Yes, yes, YES, yes, no", "Yes, yes, YES, no"},
        {"对，对，对，对，对，好", "对，对，对，好"},
        {"ok、ok、ok、ok、ok", "ok、ok、ok、"},
        // Cores compare lower-cased beyond ASCII; any Unicode white space separates.
        {"ÉTÉ été Été été été", "ÉTÉ été Été "},
        {"好\u3000好\u3000好\u3000好\u3000好", "好\u3000好\u3000好\u3000"},
        // Four pieces pass unchanged.
        {"go go go go", "go go go go"},
        // Separated runs count anew.
        {"a a a b a a a a", "a a a b a a a "},
        // Separator-only pieces stay unless they follow a dropped copy.
        {"la  la  la  la  end", "la  la  la  end"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(face_translate::collapse_repeated_text(c.in), c.out) << c.in;
    }
}

TEST(FaceLanguageRules, ScriptOfAndOtherOfPair) {
    EXPECT_EQ(face_translate::script_of(Lang::ZhHans), face_translate::Script::Han);
    EXPECT_EQ(face_translate::script_of(Lang::ZhHant), face_translate::Script::Han);
    EXPECT_EQ(face_translate::script_of(Lang::JaJp), face_translate::Script::Japanese);
    EXPECT_EQ(face_translate::script_of(Lang::KoKr), face_translate::Script::Korean);
    EXPECT_EQ(face_translate::script_of(Lang::RuRu), face_translate::Script::Other);
    const PairLangs pair{Lang::ZhCn, Lang::EnUs};
    EXPECT_EQ(pair.other(Lang::EnUs), Lang::ZhCn);
    EXPECT_EQ(pair.other(Lang::ZhTw), Lang::EnUs);  // same base as a
    EXPECT_EQ(pair.other(Lang::JaJp), Lang::ZhCn);  // outside the pair: a
}

TEST(FaceLanguageRules, ClassifyTable) {
    using G = LangGuess;
    struct Case {
        std::string text;
        Lang a;
        Lang b;
        bool is_final;
        LangGuess want;
    };
    const std::string twenty_four_latin = "abcdefghijklmnopqrstuvwx";
    const std::vector<Case> cases{
        // Two latin languages cannot be told apart: a is taken.
        {"hola que tal", Lang::EsEs, Lang::EnUs, false, G::in_pair(Lang::EsEs)},
        {"hello there", Lang::EsEs, Lang::EnUs, true, G::in_pair(Lang::EsEs)},
        // Scripts that count nothing.
        {"привет как дела", Lang::ZhCn, Lang::EnUs, true, G::undecided()},
        {"Γειά σου κόσμε", Lang::ZhCn, Lang::EnUs, true, G::undecided()},
        {"", Lang::ZhCn, Lang::EnUs, true, G::undecided()},
        // Hangul: two for a partial, one for a final.
        {"네", Lang::KoKr, Lang::EnUs, false, G::undecided()},
        {"네", Lang::KoKr, Lang::EnUs, true, G::in_pair(Lang::KoKr)},
        {"안녕", Lang::EnUs, Lang::KoKr, false, G::in_pair(Lang::KoKr)},
        {"안녕", Lang::EnUs, Lang::ZhCn, false, G::foreign(Lang::KoKr)},
        // Three kanji with Japanese in the pair wait for kana, a fourth han or the final.
        {"東京駅", Lang::JaJp, Lang::ZhCn, false, G::undecided()},
        {"東京駅へ", Lang::ZhCn, Lang::JaJp, false, G::in_pair(Lang::JaJp)},
        {"東京駅前", Lang::JaJp, Lang::ZhCn, false, G::in_pair(Lang::ZhCn)},
        {"東京駅", Lang::JaJp, Lang::ZhCn, true, G::in_pair(Lang::ZhCn)},
        {"東京駅", Lang::JaJp, Lang::EnUs, true, G::foreign(Lang::ZhCn)},
        // Without Japanese in the pair one han decides a partial.
        {"好", Lang::EnUs, Lang::ZhTw, false, G::in_pair(Lang::ZhTw)},
        // Kana of a pair without Japanese.
        {"ありがとう", Lang::ZhCn, Lang::EnUs, false, G::foreign(Lang::JaJp)},
        // Latin: four for a partial, two for a final; other characters count nothing.
        {"o k, 1!", Lang::ZhCn, Lang::EnUs, false, G::undecided()},
        {"ok", Lang::ZhCn, Lang::EnUs, true, G::in_pair(Lang::EnUs)},
        {"okay", Lang::ZhCn, Lang::EnUs, false, G::in_pair(Lang::EnUs)},
        {"okay", Lang::ZhCn, Lang::JaJp, false, G::foreign(Lang::EnUs)},
        // Only the last 24 characters are judged.
        {"我们今天讨论一下" + twenty_four_latin, Lang::ZhCn, Lang::EnUs, false, G::in_pair(Lang::EnUs)},
        {"我们今天讨论一下" + twenty_four_latin.substr(1), Lang::ZhCn, Lang::EnUs, false, G::in_pair(Lang::ZhCn)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(face_translate::classify_lang(c.text, c.a, c.b, c.is_final), c.want)
            << c.text << " (" << lang_code(c.a) << ", " << lang_code(c.b) << ") final " << c.is_final;
    }
}

TEST(FaceLanguageRules, ComposeOneGlyphLinePerTranslation) {
    EXPECT_EQ(face_translate::compose_translation({}), "");
    EXPECT_EQ(face_translate::compose_translation({{Lang::EnUs, "Hello\nthere"}, {Lang::JaJp, "こんにちは"}}),
              "英 Hello there\n日 こんにちは");
}

}  // namespace
}  // namespace halvet
