/*
 * Pins down the exact bytes the JSON writer produces, from single numbers and strings up to whole
 * documents. Number and string cases go through the low-level formatting functions and, where the
 * value can survive, are read back to show that nothing was lost. Whole documents are parsed from
 * one compact sample and written in both layouts, and the pretty text is parsed again to reach the
 * same compact bytes. The last test drives the streaming writer by hand. Since the expectations
 * are literal texts, a change in formatting shows up here even when the result is still valid
 * JSON.
 */
#include "base/json/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

namespace halvet::json_writer_test {

namespace json = halvet::json;

TEST(JsonWriter, F32IsTheShortestTextThatReadsBackTheSame) {
    struct Case {
        float value;
        const char* text;
    };
    // Plain notation holds from 0.000001 up to 9999999000000.0; 1e-7 and 1e13 fall outside and use
    // an exponent, with an explicit plus sign when positive. Whole numbers keep ".0". NaN and the
    // infinities have no JSON form and become null.
    const Case cases[] = {
        {0.1f, "0.1"},
        {0.45f, "0.45"},
        {0.85f, "0.85"},
        {1.0f, "1.0"},
        {372.0f, "372.0"},
        {-0.0f, "-0.0"},
        {0.0f, "0.0"},
        {0.000001f, "0.000001"},
        {1e-7f, "1e-7"},
        {1.5e-8f, "1.5e-8"},
        {3.4028235e38f, "3.4028235e+38"},
        {-0.5f, "-0.5"},
        {0.75f, "0.75"},
        {1e13f, "1e+13"},
        {9999999e6f, "9999999000000.0"},
        {std::numeric_limits<float>::denorm_min(), "1e-45"},
        {std::numeric_limits<float>::quiet_NaN(), "null"},
        {std::numeric_limits<float>::infinity(), "null"},
        {-std::numeric_limits<float>::infinity(), "null"},
    };
    for (const Case& c : cases) {
        std::string text = json::format_f32(c.value);
        EXPECT_EQ(text, c.text) << c.text;
        // Non-finite values are skipped because null does not read as a float.
        if (std::isfinite(c.value)) {
            auto back = json::read<float>(text);
            ASSERT_TRUE(back) << back.error();
            // Compared separately because -0.0 == 0.0 holds, so the equality below can't detect a
            // lost sign.
            EXPECT_EQ(std::signbit(*back), std::signbit(c.value)) << c.text;
            EXPECT_EQ(*back, c.value) << c.text;
        }
    }
}

TEST(JsonWriter, F64UsesTheSameFormsAtItsOwnWidth) {
    struct Case {
        double value;
        const char* text;
    };
    // The second case widens 0.1f to double: the nearest float is not the nearest double to 0.1,
    // so more digits are needed to identify it.
    const Case cases[] = {
        {0.1, "0.1"},
        {static_cast<double>(0.1f), "0.10000000149011612"},
        {1500.0, "1500.0"},
        {123456789012.5, "123456789012.5"},
        {1e-6, "0.000001"},
        {2.5e-7, "2.5e-7"},
        {1e300, "1e+300"},
        {-1234.5678, "-1234.5678"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(json::format_f64(c.value), c.text) << c.text;
    }
}

TEST(JsonWriter, StringsEscapeOnlyQuoteBackslashAndControlBytes) {
    struct Case {
        std::string in;
        std::string out;
    };
    // The control-byte case passes a length because the string starts with a zero byte. The broken
    // bytes are split over two literals since a hex escape would otherwise swallow the following
    // b. Each broken byte yields its own U+FFFD, so the surrogate's three bytes give three.
    const Case cases[] = {
        {"plain / text", R"("plain / text")"},
        {"say \"hi\" \\ bye", R"("say \"hi\" \\ bye")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
        {"中文 Ünïcödé 🎤", "\"中文 Ünïcödé 🎤\""},
        // Bytes that are not UTF-8 would make text the reader refuses; they become U+FFFD.
        {"a\xff"
         "b\xc3",
         "\"a\xEF\xBF\xBD"
         "b\xEF\xBF\xBD\""},
        {"\xed\xa0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // an encoded surrogate
    };
    for (const Case& c : cases) {
        std::string out;
        json::append_string(out, c.in);
        EXPECT_EQ(out, c.out);
        auto back = json::read<std::string>(out);
        ASSERT_TRUE(back) << back.error();
        // Replacement loses the original bytes, so inputs with broken sequences can't compare
        // equal after reading. They are recognised by 0xFF or 0xED; a new broken case without
        // either byte would need this condition extended.
        if (c.in.find('\xff') == std::string::npos && c.in.find('\xed') == std::string::npos) {
            EXPECT_EQ(*back, c.in);
        }
    }
}

// The writer skips plain bytes a word at a time; whatever ends a run must be handled at every offset of a word.
TEST(JsonWriter, StringsWriteTheSameWhereverTheirSpecialBytesFallInAWord) {
    // The expected texts are fragments without the enclosing quotes, which are added in the
    // comparison.
    const std::pair<std::string, std::string> cases[] = {
        {"\"", R"(\")"},
        {"\\", R"(\\)"},
        {"\n", R"(\n)"},
        {"\x1f", R"(\u001f)"},
        {"\x7f", "\x7f"},
        {"é", "é"},
        {"中", "中"},
        {"😀", "😀"},
        {"\xc3", "\xEF\xBF\xBD"},
        {"\xe4\xb8", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // a sequence cut short, here or by the end
        {"\xff", "\xEF\xBF\xBD"},
    };
    for (const auto& [in, out] : cases) {
        // Lengths 0 to 17 move the special bytes through every offset of two eight-byte words and
        // beyond. With after at 0 the text ends right behind them, which tests a sequence cut
        // short by the end.
        for (std::size_t before = 0; before <= 17; ++before) {
            for (std::size_t after = 0; after <= 9; ++after) {
                const std::string a(before, 'a');
                const std::string b(after, 'b');
                std::string written;
                json::append_string(written, a + in + b);
                EXPECT_EQ(written, "\"" + a + out + b + "\"") << ::testing::PrintToString(a + in + b);
            }
        }
    }
}

// One free-form value that exercises every layout rule of both writers.
constexpr const char* kSample =
    R"({"name":"Zoë \"Z\"","tab":"a\tb\u0001","list":[1,-2,0.5,true,null],"empty_list":[],"empty_map":{},)"
    R"("nested":{"rows":[[1,2],[],{"k":"v"}],"deep":{"x":[{}]}},"中":"文"})";

// The sample is already compact, so it serves as its own expectation. This also shows that objects
// keep their keys in the order read, since "name", "tab", "list" is not sorted.
TEST(JsonWriter, CompactGolden) {
    auto value = json::parse(kSample);
    ASSERT_TRUE(value) << value.error();
    EXPECT_EQ(json::write_compact(*value), kSample);
}

TEST(JsonWriter, PrettyGolden) {
    auto value = json::parse(kSample);
    ASSERT_TRUE(value) << value.error();
    // Empty containers stay on one line at any depth, even the {} inside x, while non-empty ones
    // put each element on its own line, indented by two spaces per level.
    const std::string expected = R"({
  "name": "Zoë \"Z\"",
  "tab": "a\tb\u0001",
  "list": [
    1,
    -2,
    0.5,
    true,
    null
  ],
  "empty_list": [],
  "empty_map": {},
  "nested": {
    "rows": [
      [
        1,
        2
      ],
      [],
      {
        "k": "v"
      }
    ],
    "deep": {
      "x": [
        {}
      ]
    }
  },
  "中": "文"
})";
    std::string pretty = json::write_pretty(*value);
    EXPECT_EQ(pretty, expected);
    // The pretty text reads back to the same value, which writes back to the same compact bytes.
    auto again = json::parse(pretty);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(json::write_compact(*again), kSample);
}

TEST(JsonWriter, EmptyTopLevelContainersAndScalars) {
    EXPECT_EQ(json::write_pretty(json::Value::object()), "{}");
    EXPECT_EQ(json::write_pretty(json::Value::array()), "[]");
    EXPECT_EQ(json::write_pretty(json::Value("x")), "\"x\"");
    EXPECT_EQ(json::write_compact(json::Value(nullptr)), "null");
}

TEST(JsonWriter, StreamingWriterLaysOutHandWrittenMessages) {
    for (json::Style style : {json::Style::compact, json::Style::pretty}) {
        // The caller supplies keys and values in order and closes what it opens; the writer adds
        // commas, colons and line breaks. The same calls therefore serve both styles.
        json::Writer w(style);
        w.begin_object();
        w.key("type");
        w.string("session.update");
        w.key("ids");
        w.begin_array();
        // The explicit unsigned type keeps the largest 64-bit value from being taken as signed,
        // while the -7 below goes through as a signed number.
        w.integer(std::uint64_t{18446744073709551615ULL});
        w.integer(-7);
        w.end_array();
        w.key("gain");
        w.f32(1.0f);
        w.end_object();
        if (style == json::Style::compact) {
            EXPECT_EQ(w.text(), R"({"type":"session.update","ids":[18446744073709551615,-7],"gain":1.0})");
        } else {
            EXPECT_EQ(w.text(),
                      "{\n  \"type\": \"session.update\",\n  \"ids\": [\n    18446744073709551615,\n    -7\n  ],"
                      "\n  \"gain\": 1.0\n}");
        }
    }
}

}  // namespace halvet::json_writer_test
