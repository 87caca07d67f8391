#include "base/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvet {
namespace {

#define FFFD "\xEF\xBF\xBD"

TEST(TextTest, LossyDecodingReplacesEachMaximalSubpart) {
    struct Case {
        std::string name;
        std::string input;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"valid mixed scripts", "héllo 世界 😀", "héllo 世界 😀"},
        {"empty", "", ""},
        {"truncated two-byte at end", "a\xC3", "a" FFFD},
        {"truncated three-byte at end", "a\xE2\x82", "a" FFFD},
        {"truncated four-byte before ASCII", "\xF0\x9F\x98z", FFFD "z"},
        {"lone continuation bytes",
         "a\x80\xBF"
         "b",
         "a" FFFD FFFD "b"},
        {"invalid lead bytes", "\xFF\xFE\xF5\x80", FFFD FFFD FFFD FFFD},
        {"overlong two-byte slash", "\xC0\xAF", FFFD FFFD},
        {"overlong three-byte", "\xE0\x80\xAF", FFFD FFFD FFFD},
        {"overlong four-byte", "\xF0\x80\x80\xAF", FFFD FFFD FFFD FFFD},
        {"high surrogate", "\xED\xA0\x80", FFFD FFFD FFFD},
        {"low surrogate", "\xED\xBF\xBF", FFFD FFFD FFFD},
        {"above U+10FFFF", "\xF4\x90\x80\x80", FFFD FFFD FFFD FFFD},
        {"largest code point is valid", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        // The example sequence of the Unicode standard's U+FFFD substitution practice.
        {"standard example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
         "a" FFFD FFFD FFFD "b" FFFD "c" FFFD FFFD "d"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text::decode_utf8_lossy(c.input), c.expected);
        EXPECT_EQ(text::is_valid_utf8(c.input), c.input == c.expected);
        EXPECT_TRUE(text::is_valid_utf8(text::decode_utf8_lossy(c.input)));
    }
}

TEST(TextTest, DecodesOneCodePointAtAnOffset) {
    struct Case {
        std::string bytes;
        std::size_t at;
        char32_t code_point;
        std::size_t length;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"a", 0, U'a', 1, true},
        {"x\xC3\xA9", 1, U'\u00E9', 2, true},
        {"\xE4\xB8\xAD", 0, U'\u4E2D', 3, true},
        {"\xF0\x9F\x98\x80", 0, U'\U0001F600', 4, true},
        {"\xF4\x8F\xBF\xBF", 0, U'\U0010FFFF', 4, true},
        {"\xE4\xB8", 0, 0, 2, false},  // cut short: the whole maximal subpart
        {"\xE4\xB8z", 0, 0, 2, false},
        {"\xC0\xAF", 0, 0, 1, false},          // overlong lead
        {"\xE0\x80\x80", 0, 0, 1, false},      // overlong three-byte
        {"\xED\xA0\x80", 0, 0, 1, false},      // surrogate
        {"\xF4\x90\x80\x80", 0, 0, 1, false},  // above U+10FFFF
        {"\x80", 0, 0, 1, false},
    };
    for (const Case& c : cases) {
        text::DecodedCodePoint got = text::decode_at(c.bytes, c.at);
        EXPECT_EQ(got.valid, c.valid) << c.bytes;
        EXPECT_EQ(got.length, c.length) << c.bytes;
        if (c.valid) {
            EXPECT_EQ(got.code_point, c.code_point) << c.bytes;
        }
    }
}

TEST(TextTest, CountsAndSlicesByCodePoint) {
    // Four CJK characters (3 bytes each), two emoji (4 bytes each), then ASCII.
    const std::string mixed = "会议记录😀🎉end";
    EXPECT_EQ(text::code_point_count(mixed), 9u);
    EXPECT_EQ(text::code_point_count(""), 0u);
    // A skin-tone modifier is its own code point.
    EXPECT_EQ(text::code_point_count("👍🏽"), 2u);

    struct Case {
        std::size_t start;
        std::size_t count;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {0, 2, "会议"}, {2, 3, "记录😀"}, {4, 2, "😀🎉"}, {5, std::string_view::npos, "🎉end"},
        {7, 100, "nd"}, {9, 1, ""},      {50, 1, ""},  {3, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.start << "+" << c.count);
        std::string_view slice = text::slice_code_points(mixed, c.start, c.count);
        EXPECT_EQ(slice, c.expected);
        EXPECT_TRUE(text::is_valid_utf8(slice));
    }
    // Ill-formed input: a maximal subpart is one unit and is kept whole.
    EXPECT_EQ(text::slice_code_points("a\xE2\x82"
                                      "b",
                                      1, 1),
              "\xE2\x82");
    EXPECT_EQ(text::code_point_count("a\xE2\x82"
                                     "b"),
              3u);
}

TEST(TextTest, ComparesInUtf8ByteOrder) {
    EXPECT_EQ(text::compare_utf8("abc", "abc"), std::strong_ordering::equal);
    EXPECT_EQ(text::compare_utf8("ab", "abc"), std::strong_ordering::less);
    EXPECT_EQ(text::compare_utf8("", "a"), std::strong_ordering::less);
    // Bytes compare unsigned: "é" (C3 A9) sorts after "z".
    EXPECT_EQ(text::compare_utf8("z", "é"), std::strong_ordering::less);
    // U+FF61 before U+1F600, as in code-point order; UTF-16 order would put the emoji's surrogates first.
    EXPECT_EQ(text::compare_utf8("｡", "😀"), std::strong_ordering::less);
    EXPECT_EQ(text::compare_utf8("😀", "｡"), std::strong_ordering::greater);
}

TEST(TextTest, LowerCasesWithTheFullMapping) {
    struct Case {
        std::string input;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"ÉTÉ", "été"},
        // The last sigma becomes final ς (U+03C2), the others σ.
        {"ΟΔΟΣ", "οδος"},
        // A word-initial sigma stays σ, the word-final one becomes ς.
        {"ΣΟΦΟΣ ΚΑΙ", "σοφος και"},
        // İ (U+0130) maps to two code points, i + combining dot above, outside a Turkish locale.
        {"İ", "i\xCC\x87"},
        {"Hello World 123", "hello world 123"},
        {"会议", "会议"},
        {"A\xFF"
         "B",
         "a" FFFD "b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(text::to_lower(c.input), c.expected);
    }
}

TEST(TextTest, TrimsUnicodeWhiteSpaceAtBothEnds) {
    struct Case {
        std::string input;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"  hello  ", "hello"},
        {"\t\r\n a b \n", "a b"},
        {"\xE3\x80\x80"
         "meeting\xE3\x80\x80",
         "meeting"},                           // U+3000 ideographic space
        {"\xC2\xA0x\xE2\x80\x83", "x"},        // U+00A0 no-break space, U+2003 em space
        {"\xC2\x85y\xE2\x80\xA8", "y"},        // U+0085 next line, U+2028 line separator
        {"\xE2\x80\x8B z", "\xE2\x80\x8B z"},  // U+200B zero width space is not White_Space
        {" \xE3\x80\x80\t", ""},
        {"", ""},
        {" \xFF ", "\xFF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(text::trim(c.input), c.expected);
        EXPECT_EQ(text::is_blank(c.input), c.expected.empty());
    }
}

}  // namespace
}  // namespace halvet
