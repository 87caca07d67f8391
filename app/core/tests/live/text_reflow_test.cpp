// Leading punctuation moved back to the turn it closes, and translations written as language-labelled lines.
#include "app/core/live/text_reflow.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvet::live {
namespace {

std::vector<Turn> source_turns(const std::vector<std::string>& texts) {
    std::vector<Turn> turns;
    for (const std::string& text : texts) {
        turns.push_back({.source_text = text});
    }
    return turns;
}

std::vector<std::string> source_texts(const std::vector<Turn>& turns) {
    std::vector<std::string> texts;
    for (const Turn& turn : turns) {
        texts.push_back(turn.source_text);
    }
    return texts;
}

TEST(ReflowLeadingPunct, MovesPunctuationBackAndDropsLeadingWhitespace) {
    struct Case {
        std::vector<std::string> before;
        std::vector<std::string> after;
    };
    const std::vector<Case> cases = {
        {{"Hello", ", world."}, {"Hello,", "world."}},
        {{"你好", "。我们开始"}, {"你好。", "我们开始"}},
        {{"A", "  ?! next"}, {"A?!", "next"}},
        {{"A", "  next"}, {"A", "next"}},
        {{"A", "next"}, {"A", "next"}},
        {{"A", "…"}, {"A…", ""}},
        {{"A", "。", "！b"}, {"A。", "！", "b"}},
        {{" , x"}, {" , x"}},                                  // a lone turn is left exactly as it is
        {{", x", "y"}, {", x", "y"}},                          // the first turn is never inspected
        {{"A", "\uFF0Ex"}, {"A", "\uFF0Ex"}},                  // the full-width full stop does not move
        {{"A", "\u3000\uFF0C\u3000b  "}, {"A\uFF0C", "b  "}},  // ideographic spaces are whitespace; trailing stays
        {{"A", "", ", b"}, {"A", ",", "b"}},                   // an empty text takes the next turn's punctuation
    };
    for (const Case& c : cases) {
        std::vector<Turn> turns = source_turns(c.before);
        reflow_leading_punct(turns);
        EXPECT_EQ(source_texts(turns), c.after) << c.before.back();
        // One row at a time, from the turns as they came, it ends the same.
        const std::vector<Turn> raw = source_turns(c.before);
        for (std::size_t i = 0; i < raw.size(); ++i) {
            Turn row = raw[i];
            reflow_row(row, i == 0, i + 1 < raw.size() ? &raw[i + 1] : nullptr);
            EXPECT_EQ(row.source_text, c.after[i]) << "row " << i << " of " << c.before.back();
        }
    }
}

TEST(ReflowLeadingPunct, SourceAndTranslationMoveIndependently) {
    std::vector<Turn> turns = {{.source_text = "一", .target_text = "one"},
                               {.source_text = "二", .target_text = "，two"}};
    reflow_leading_punct(turns);
    EXPECT_EQ(turns[0].source_text, "一");
    EXPECT_EQ(turns[1].source_text, "二");
    EXPECT_EQ(turns[0].target_text, "one，");
    EXPECT_EQ(turns[1].target_text, "two");
}

TEST(LangLabeledLines, ParsesOnlyTextsWhoseEveryLineIsLabelled) {
    using Lines = std::vector<LabeledLine>;
    struct Case {
        std::string text;
        std::optional<Lines> lines;
    };
    const std::vector<Case> cases = {
        {"EN Hello\nJA こんにちは", Lines{{"EN", "Hello"}, {"JA", "こんにちは"}}},
        {"中 你好\r\n英 Hello\n", Lines{{"中", "你好"}, {"英", "Hello"}}},
        {"  EN   Hello  \n\n  ZH 你好", Lines{{"EN", "Hello"}, {"ZH", "你好"}}},
        {"ENG Hello", Lines{{"ENG", "Hello"}}},
        {"En Hello", std::nullopt},
        {"E Hello", std::nullopt},
        {"ENGL Hello", std::nullopt},
        {"Hello world", std::nullopt},
        {"EN Hello\nplain text", std::nullopt},  // one bad line spoils all
        {"EN", std::nullopt},
        {"EN   ", std::nullopt},
        {"EN\tHello", std::nullopt},  // only a plain space separates the label
        {"文 你好", std::nullopt},    // three bytes, but not a language character
        {"", std::nullopt},
        {"\n  \n\r\n", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_lang_labeled_lines(c.text), c.lines) << c.text;
    }
}

}  // namespace
}  // namespace halvet::live
