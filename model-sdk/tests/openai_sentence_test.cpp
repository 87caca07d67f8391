#include "model-sdk/providers/openai_realtime/sentence.h"

#include <gtest/gtest.h>

namespace halvet::openai_realtime {
namespace {

TEST(OpenAiSentence, AbbreviationTable) {
    struct Case {
        const char* text;
        bool abbreviation;
    };
    const Case cases[] = {
        {"and so on etc.", true},
        {"born in the U.S.A.", true},
        {"Mr.", true},
        {"Sept.", true},
        {"A.", true},         // a capital and a full stop alone
        {"signed J.", true},  // a word, a blank, an initial
        {"(K.", true},        // after an opening parenthesis
        {"J.R.R.", true},     // after a full stop
        {"see PDF.", false},  // a capital after another letter
        {"MR.", false},       // list entries are case-sensitive
        {"the end.", false},
        {".", false},
        {"", false},
        {"Ms.\u00A0Mr.", true},  // the last word follows a non-breaking space
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_likely_abbreviation(c.text), c.abbreviation) << c.text;
    }
}

TEST(OpenAiSentence, BoundaryTableByLanguage) {
    struct Case {
        const char* text;
        Lang lang;
        bool boundary;
    };
    const Case cases[] = {
        {"これはペンです\u3002", Lang::JaJp, true},
        {"これはペンです.", Lang::JaJp, false},
        {"你好吗\uFF1F", Lang::ZhCn, true},
        {"你好吗?", Lang::ZhTw, false},
        {"hello there.", Lang::KoKr, true},
        {"hello there\u3002", Lang::KoKr, false},
        {"really?  \n", Lang::EnUs, true},
        {"wow!", Lang::FrFr, true},
        {"I met Mr.", Lang::EnUs, false},
        {"I met him.", Lang::EnUs, true},
        {"plan B.", Lang::EnUs, false},
        {"a, b,", Lang::EnUs, false},
        {"   ", Lang::EnUs, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ends_with_sentence_boundary(c.text, c.lang), c.boundary) << c.text;
    }
}

TEST(OpenAiSentence, BoundaryInAnyScript) {
    struct Case {
        const char* text;
        bool boundary;
    };
    const Case cases[] = {
        {"太好了\uFF01", true}, {"great!", true}, {"done\u3002 ", true}, {"what?", true},
        {"the end.", true},     {"etc.", false},  {"no mark", false},    {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ends_with_sentence_boundary_any(c.text), c.boundary) << c.text;
    }
}

TEST(OpenAiSentence, SentenceEndsCounted) {
    struct Case {
        const char* text;
        std::size_t sentences;
    };
    const Case cases[] = {
        {"Yes. I think we should go now.", 2},
        {"I talked with Mr. Smith yesterday.", 1},  // not after an abbreviation
        {"It grew 3.5 percent", 0},                 // not inside a word
        {"Really?! Yes...", 2},                     // a run of marks ends one sentence
        {"是。我认为我们应该走。", 2},              // full-width marks need no space after them
        {"好的.我们走", 0},
        {"no mark at all", 0},
        {"", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(count_sentence_ends(c.text), c.sentences) << c.text;
    }
}

TEST(OpenAiSentence, ScriptLanguage) {
    EXPECT_EQ(script_lang("hello"), Lang::EnUs);
    EXPECT_EQ(script_lang(""), Lang::EnUs);
    EXPECT_EQ(script_lang("ok 你好"), Lang::ZhCn);
    EXPECT_EQ(script_lang("東京へ行きます"), Lang::JaJp);
    EXPECT_EQ(script_lang("안녕하세요"), Lang::KoKr);
}

}  // namespace
}  // namespace halvet::openai_realtime
