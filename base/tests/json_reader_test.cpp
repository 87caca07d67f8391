/*
 * Pins down how JSON text becomes a document, a free-form value or a typed struct, and the exact
 * error text and position when it does not. The typed tests mostly decode into one small record
 * described near the top, while the lower-level ones print a document's nodes as text, so that two
 * ways of parsing the same bytes can be compared. One set of well-formed texts and their damaged
 * variants feeds both that comparison and the test that parses with a single document again and
 * again. An error recorded while decoding stays with the document until it is parsed again.
 */
#include "base/json/json.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace halvet::json_reader_test {

namespace json = halvet::json;

enum class Kind { independent, echo, duplicate_capture };

// Names are matched by exact case, so "Echo" is refused. The refusal lists the names in the order
// given here, and a case below spells that list out, so adding or moving a name means changing
// that text too.
constexpr auto json_description(json::For<Kind>) {
    return json::enumeration<Kind>(
        "Kind",
        {{Kind::independent, "independent"}, {Kind::echo, "echo"}, {Kind::duplicate_capture, "duplicate_capture"}});
}

struct Probe {
    std::uint32_t version = 0;
    Kind kind = Kind::independent;
    std::optional<std::string> note;
    std::vector<std::uint64_t> marks;

    friend bool operator==(const Probe&, const Probe&) = default;
};

// version and kind must be present. When both are missing the error names version, the first of
// them in this order, which the test reading "{}" relies on.
constexpr auto json_description(json::For<Probe>) {
    return json::record<Probe>("Probe", json::field("version", &Probe::version), json::field("kind", &Probe::kind),
                               json::field("note", &Probe::note, json::optional),
                               json::field("marks", &Probe::marks, json::optional));
}

struct ErrorCase {
    const char* what;
    std::string input;
    std::string error;
};

// The texts and positions callers show to people; positions point at the last byte of the value at fault.
TEST(JsonReader, ReportsEachFaultWithItsTextAndPosition) {
    // Columns count bytes from 1. In the first case the second "version" takes up columns 14 to
    // 22, so the error points at the closing quote of the repeated key. A missing field is
    // reported at the closing brace, column 13 in {"version":1}, and empty input at column 0,
    // since there is no last byte to point at.
    const ErrorCase cases[] = {
        {"duplicate key", R"({"version":1,"version":2})", "duplicate field `version` at line 1 column 22"},
        {"duplicate key on a later line", "{\n  \"kind\": \"echo\",\n  \"version\": 1,\n  \"kind\": \"echo\"\n}",
         "duplicate field `kind` at line 4 column 8"},
        {"missing key", R"({"version":1})", "missing field `kind` at line 1 column 13"},
        {"unknown variant", R"({"version":1,"kind":"Echo"})",
         "unknown variant `Echo`, expected one of `independent`, `echo`, `duplicate_capture` at line 1 column 26"},
        {"fraction for u32", R"({"version":1500.0,"kind":"echo"})",
         "invalid type: floating point `1500.0`, expected u32 at line 1 column 17"},
        {"exponent for u32", R"({"version":1e3,"kind":"echo"})",
         "invalid type: floating point `1e3`, expected u32 at line 1 column 14"},
        {"negative for unsigned", R"({"version":-1,"kind":"echo"})",
         "invalid value: integer `-1`, expected u32 at line 1 column 13"},
        {"2^32 for u32", R"({"version":4294967296,"kind":"echo"})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 21"},
        {"null on a required member", R"({"version":null,"kind":"echo"})",
         "invalid type: null, expected u32 at line 1 column 15"},
        {"string for a number", R"({"version":"1","kind":"echo"})",
         "invalid type: string \"1\", expected u32 at line 1 column 14"},
        {"number for an enum", R"({"version":1,"kind":2})",
         "invalid type: integer `2`, expected enum Kind at line 1 column 21"},
        {"number for a text", R"({"version":1,"kind":"echo","note":5})",
         "invalid type: integer `5`, expected a string at line 1 column 35"},
        {"null for a list", R"({"version":1,"kind":"echo","marks":null})",
         "invalid type: null, expected a sequence at line 1 column 39"},
        {"negative inside a list", R"({"version":1,"kind":"echo","marks":[1,-2]})",
         "invalid value: integer `-2`, expected u64 at line 1 column 40"},
        {"array where a record is expected", R"([1,"echo"])",
         "invalid type: sequence, expected struct Probe at line 1 column 10"},
        {"byte-order mark", "\xEF\xBB\xBF{\"version\":1,\"kind\":\"echo\"}", "expected value at line 1 column 1"},
        {"trailing text", R"({"version":1,"kind":"echo"} x)", "trailing characters at line 1 column 29"},
        {"a second value", "{\"version\":1,\"kind\":\"echo\"}\n{}", "trailing characters at line 2 column 1"},
        {"empty input", "", "EOF while parsing a value at line 1 column 0"},
        {"only white space", " \n ", "EOF while parsing a value at line 2 column 1"},
        {"unclosed object", "{\"version\":1,", "EOF while parsing an object at line 1 column 13"},
        {"unclosed list", R"({"version":1,"marks":[1,2)", "EOF while parsing a list at line 1 column 25"},
        {"unclosed string", R"({"version":1,"kind":"ec)", "EOF while parsing a string at line 1 column 23"},
    };
    for (const ErrorCase& c : cases) {
        auto result = json::read<Probe>(c.input);
        ASSERT_FALSE(result.has_value()) << c.what;
        EXPECT_EQ(result.error(), c.error) << c.what;
    }
}

TEST(JsonReader, ErrorTextsCarryNoContextOfTheirOwn) {
    auto result = json::read<Probe>("{}");
    ASSERT_FALSE(result);
    // The reader's text starts with the fault itself, so a caller can put its own context in front
    // once, without a second prefix in between.
    EXPECT_EQ(with_context("parse /tmp/a.json", result.error()),
              "parse /tmp/a.json: missing field `version` at line 1 column 2");
}

TEST(JsonReader, SyntaxErrorsArePositionedAtTheOffendingByte) {
    // Some positions need a closer look. In "01" the zero is already a whole number, so the 1
    // after it, at column 4, is the unexpected literal. "[tru]" is reported at the bracket in
    // column 5, where the literal stops matching, and the lone surrogate at the quote in column 9,
    // where its second half should have begun. An overflowing number is reported at its last
    // digit.
    const std::pair<std::string, std::string> cases[] = {
        {"[1 2]", "unexpected number literal; expected ']' at line 1 column 4"},
        {"{\"a\" 1}", "unexpected number literal; expected ':' at line 1 column 6"},
        {"{\"a\":1,}", "unexpected '}'; expected string literal at line 1 column 8"},
        {"[1,]", "unexpected ']'; expected '[', '{', or a literal at line 1 column 4"},
        {"[tru]", "invalid literal at line 1 column 5"},
        {"{\n\"a\":\n  01}", "unexpected number literal; expected '}' at line 3 column 4"},
        {"[\"a\x01\"]", "invalid string: control character U+0001 (SOH) must be escaped to \\u0001 at line 1 column 4"},
        {"[\"\\x\"]", "invalid string: forbidden character after backslash at line 1 column 4"},
        {"[\"\\ud800\"]",
         "invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF at line 1 column 9"},
        // The input is not echoed: it may hold bytes unfit to log.
        {"[\"\xC3\x28\"]", "invalid string: ill-formed UTF-8 byte at line 1 column 4"},
        {"[1e400]", "number overflow parsing '1e400' at line 1 column 6"},
    };
    for (const auto& [input, error] : cases) {
        auto result = json::parse(input);
        ASSERT_FALSE(result) << input;
        EXPECT_EQ(result.error(), error) << input;
    }
}

// The lexer reads a NUL byte as the end of the input; nothing may hide behind one.
TEST(JsonReader, NulBytesAreRefusedWhereverTheyStand) {
    using namespace std::string_literals;
    // The s suffix is needed: it keeps the full length of the literal, whereas a string built from
    // a plain literal would end at the first NUL and the bytes after it would never reach the
    // parser.
    const std::pair<std::string, std::string> cases[] = {
        {"{}\0x"s, "trailing characters at line 1 column 3"},
        {"{}\0"s, "trailing characters at line 1 column 3"},
        {"[1]\n \0{\"a\":1}"s, "trailing characters at line 2 column 2"},
        {"\0{}"s, "unexpected NUL byte; expected '[', '{', or a literal at line 1 column 1"},
        {"[1,\0]"s, "unexpected NUL byte; expected '[', '{', or a literal at line 1 column 4"},
        {"{\"a\0\":1}"s,
         "invalid string: control character U+0000 (NUL) must be escaped to \\u0000; expected string literal at line 1 "
         "column 4"},
    };
    for (const auto& [input, error] : cases) {
        auto result = json::parse(input);
        // Printing through PrintToString escapes the NUL and control bytes, so a failing input can
        // be read in the test output.
        ASSERT_FALSE(result) << ::testing::PrintToString(input);
        EXPECT_EQ(result.error(), error) << ::testing::PrintToString(input);
    }
}

// Well-formed texts take a direct scanner; anything it does not accept is parsed again through the lexer, whose
// error texts are the ones above. Both must agree on every input: same tape, or the same error.
std::string describe_tape(const json::Document& doc) {
    std::string out;
    // Node 0 is the root, and its next serves as the end of the walk. The nodes are printed in
    // storage order rather than by following the tree, so a difference in the links between nodes
    // shows up as well as one in the values.
    for (std::uint32_t i = 0; i < doc.node(0).next; ++i) {
        const auto& n = doc.node(i);
        out += fmt::format("{}:{}:{}:{}:{}:", static_cast<int>(n.type), n.boolean, n.end, n.size, n.next);
        if (n.type == json::Type::string) {
            out += fmt::format("\"{}\"", doc.text_of(n));
        } else if (n.type == json::Type::floating) {
            // fmt writes the shortest digits that read back as the same double, so two finite
            // numbers print alike only if they are equal, and -0 stays distinct from 0.
            out += fmt::format("{}", n.d);
        } else {
            out += fmt::format("{}", n.u);
        }
        out += '\n';
    }
    return out;
}

std::string describe_parse(const Result<json::Document>& parsed) {
    // A node line starts with a number, so the "error: " prefix keeps a refusal from ever looking
    // like a tape.
    return parsed ? describe_tape(*parsed) : "error: " + parsed.error();
}

// Well-formed texts of every kind of value, each also cut short at every byte and with every byte replaced by one
// that makes most kinds of fault.
std::vector<std::string> texts_and_their_faults() {
    // The long integers sit on either side of the 64-bit limits: 18446744073709551615 is 2^64-1
    // and -9223372036854775808 is -2^63, each followed by its neighbour just out of range. The
    // large object has 26 members and reuses k1 in nested objects, where it is no duplicate. The
    // hundred nested arrays stay within the depth that NestingIsBounded shows to be accepted.
    const std::string valid[] = {
        R"({"a":1,"b":[true,false,null],"c":{"d":"e"},"f":[],"g":{}})",
        " \t\r\n[ 1 , -1 , 0 , -0 , 1.5 , -2.25e-3 , 1E+5 , 6e0 , 123456789012 ] \n",
        "[18446744073709551615,18446744073709551616,-9223372036854775808,-9223372036854775809,1e-999,1e308]",
        R"(["\"\\\/\b\f\n\r\t","\u0041\u00e9\u4e2d\ud83d\ude00","\u0000x","Grüße 中文 😀"])",
        "\"top\"",
        "42",
        "-7",
        "3.25",
        "true",
        R"({"k1":1,"k2":2,"k3":3,"k4":4,"k5":5,"k6":6,"k7":7,"k8":8,"k9":9,"k10":10,"k11":11,"k12":12,"k13":13,)"
        R"("k14":14,"k15":15,"k16":16,"k17":17,"k18":18,"k19":19,"k20":20,"k21":21,"k22":22,"k23":23,"k24":24,)"
        R"("k25":25,"k26":{"k1":[1,{"k1":2}]}})",
        std::string(100, '[') + std::string(100, ']'),
    };
    // Bytes that turn a well-formed text into most kinds of fault when put in place of another.
    const std::string replacements = std::string("\"\\{}[],:0-.eE+ tfnu\x01\x7f\xc3\xa9\xed\xf4") + '\0';
    // A text of n bytes gives 4 + 27n inputs: itself and three variants with something added, then
    // for each byte one cut and 26 replacements. For "42" that makes 58. Some of them are still
    // well formed, such as "40", so both outcomes of a parse get compared.
    std::vector<std::string> inputs;
    for (const std::string& text : valid) {
        // A text must be good to begin with, or its variants would test faults nobody placed
        // there. This is an EXPECT, as the function returns a value and the ASSERT macros work
        // only in functions returning void.
        EXPECT_TRUE(json::Document::parse(text)) << text;
        inputs.insert(inputs.end(), {text, text + "x", text + " ]", "\xEF\xBB\xBF" + text});
        // The cut starts at 0, so the empty input is among the results.
        for (std::size_t cut = 0; cut < text.size(); ++cut) {
            inputs.push_back(text.substr(0, cut));
            for (char byte : replacements) {
                std::string changed = text;
                changed[cut] = byte;
                inputs.push_back(changed);
            }
        }
    }
    return inputs;
}

TEST(JsonReader, DirectScannerAndLexerAgreeOnEveryInput) {
    for (const std::string& input : texts_and_their_faults()) {
        // Comparing the descriptions catches a faulty text that one side accepts, a good text
        // whose nodes differ, and a refusal with another message or position.
        ASSERT_EQ(describe_parse(json::Document::parse(input)), describe_parse(json::Document::parse_slowly(input)))
            << ::testing::PrintToString(input);
    }
}

// One document parsed again for text after text, good ones among faulty ones, keeps nothing of an earlier text.
TEST(JsonReader, ADocumentParsedAgainReadsEachTextAsAFreshOneWould) {
    json::Document doc;
    for (const std::string& input : texts_and_their_faults()) {
        auto again = doc.reparse(input);
        // The document is described only when the reparse succeeded; otherwise the returned error
        // stands in for it. Either way the result must equal that of a fresh parse, whatever text
        // came before.
        ASSERT_EQ(again ? describe_tape(doc) : "error: " + again.error(), describe_parse(json::Document::parse(input)))
            << ::testing::PrintToString(input);
    }
    // A decoding error recorded on one text is not the next one's.
    Probe probe;
    // The text is well formed, so the reparse succeeds; the -1 is refused only when the root is
    // read into a u32. That sets failed(), and the next reparse must clear it.
    ASSERT_TRUE(doc.reparse(R"({"kind":"echo","version":-1})"));
    EXPECT_FALSE(doc.root().read(probe));
    EXPECT_TRUE(doc.failed());
    ASSERT_TRUE(doc.reparse(R"({"kind":"echo","version":4})"));
    EXPECT_FALSE(doc.failed());
    ASSERT_TRUE(doc.root().read(probe)) << doc.error_text();
    EXPECT_EQ(probe.version, 4u);
}

// Strings are scanned a word at a time: every kind of byte that ends a plain run must be found at every offset of
// a word, and a string may end anywhere in one. The padding after a case is no hex digit, so that a cut escape stays
// cut.
TEST(JsonReader, StringsReadTheSameWhereverTheirSpecialBytesFallInAWord) {
    struct Case {
        std::string written;                 // between the quotes
        std::optional<std::string> decoded;  // nullopt: refused
    };
    const Case cases[] = {
        {"", ""},
        {R"(\")", "\""},
        {R"(\\)", "\\"},
        {R"(\/\n)", "/\n"},
        {R"(\u00e9)", "é"},
        {R"(\ud83d\ude00)", "😀"},
        {"é", "é"},
        {"中", "中"},
        {"😀", "😀"},
        {"\x7f", "\x7f"},
        {"中文，😀é", "中文，😀é"},    // a run of characters of every width
        {"中文\xc3", std::nullopt},  // a bad sequence right after good ones
        {"é\xed\xa0\x80中", std::nullopt},
        {"\x01", std::nullopt},
        {"\xc3", std::nullopt},          // a lead byte without its continuation
        {"\xed\xa0\x80", std::nullopt},  // an encoded surrogate
        {"\xff", std::nullopt},
        {R"(\x)", std::nullopt},
        {R"(\u00)", std::nullopt},
    };
    for (const Case& c : cases) {
        // Up to 17 bytes in front move the special bytes through each offset of an eight-byte
        // word, with none, one or two whole words before them. Up to 9 bytes behind let the string
        // end at once or run on past another word.
        for (std::size_t before = 0; before <= 17; ++before) {
            for (std::size_t after = 0; after <= 9; ++after) {
                const std::string body = std::string(before, 'a') + c.written + std::string(after, 'z');
                // The same body serves as key and as value, so both are tested. The value begins 5
                // bytes plus the body's length into the input, so it mostly has another alignment
                // than the key, which begins at byte 2.
                const std::string input = "{\"" + body + "\":\"" + body + "\"}";
                SCOPED_TRACE(::testing::PrintToString(input));
                auto parsed = json::Document::parse(input);
                ASSERT_EQ(describe_parse(parsed), describe_parse(json::Document::parse_slowly(input)));
                // This has to be an ASSERT: the code below reads c.decoded whenever the parse
                // succeeded, and a case that should be refused has nothing there.
                ASSERT_EQ(parsed.has_value(), c.decoded.has_value());
                if (parsed) {
                    const std::string expected = std::string(before, 'a') + *c.decoded + std::string(after, 'z');
                    const json::Member member = *parsed->root().members().begin();
                    EXPECT_EQ(member.key, expected);
                    EXPECT_EQ(member.value.string(), expected);
                }
            }
        }
    }
}

TEST(JsonReader, StrictIntegersAcceptExactlyTheirRange) {
    struct Ints {
        std::uint32_t u32 = 0;
        std::uint64_t u64 = 0;
        std::int64_t i64 = 0;
    };
    struct Case {
        std::string member;
        std::string number;
        bool ok;
    };
    // The cases stand on both sides of each limit: 4294967295 is 2^32-1 and the largest u32. A
    // fraction or an exponent makes a number floating, so 1.0 and 1E2 are refused although their
    // values are whole. "-0" passes for u32 because it is read as an unsigned zero.
    const Case cases[] = {
        {"u32", "0", true},
        {"u32", "4294967295", true},
        {"u32", "4294967296", false},
        {"u32", "-0", true},
        {"u32", "1.0", false},
        {"u32", "1E2", false},
        {"u64", "18446744073709551615", true},
        {"u64", "18446744073709551616", false},  // beyond u64 the number is only a float
        {"u64", "-1", false},
        {"i64", "-9223372036854775808", true},
        {"i64", "9223372036854775807", true},
        {"i64", "9223372036854775808", false},
        {"i64", "-9223372036854775809", false},
        {"i64", "-5.0", false},
    };
    for (const Case& c : cases) {
        std::string text = fmt::format("{}", c.number);
        bool ok = false;
        // The member name picks the type to read. Whatever is neither "u32" nor "u64" is read as
        // an i64, so a further type needs a branch of its own here.
        if (c.member == "u32") {
            ok = json::read<std::uint32_t>(text).has_value();
        } else if (c.member == "u64") {
            ok = json::read<std::uint64_t>(text).has_value();
        } else {
            ok = json::read<std::int64_t>(text).has_value();
        }
        EXPECT_EQ(ok, c.ok) << c.member << " " << c.number;
    }
    // Acceptance alone would not show a loss of digits: passed through a double, 2^64-1 would
    // round up to 2^64.
    EXPECT_EQ(*json::read<std::uint64_t>("18446744073709551615"), 18446744073709551615ULL);
    EXPECT_EQ(*json::read<std::int64_t>("-9223372036854775808"), INT64_MIN);
}

TEST(JsonReader, FloatsTakeAnyFiniteNumberRoundedOnceToTheirWidth) {
    EXPECT_EQ(*json::read<float>("0.1"), 0.1f);
    EXPECT_EQ(*json::read<float>("7"), 7.0f);
    EXPECT_EQ(*json::read<float>("-3"), -3.0f);
    // Too small and too large are treated differently. 1e-50 lies below the smallest float above
    // zero, about 1.4e-45, and reads as zero, while 1e39 exceeds the largest, about 3.4e38, and is
    // an error.
    EXPECT_EQ(*json::read<float>("1e-50"), 0.0f);
    EXPECT_EQ(*json::read<double>("0.1"), 0.1);
    // Rounded straight from the decimal: going through the nearest double first would give 1.0000001f.
    EXPECT_EQ(*json::read<float>("1.00000005960464477550"), 1.0000001f);
    EXPECT_EQ(json::read<float>("1e39").error(),
              "invalid value: floating point `1e39`, expected f32 at line 1 column 4");
    EXPECT_FALSE(json::read<double>("1e400"));
    EXPECT_EQ(json::read<float>("null").error(), "invalid type: null, expected f32 at line 1 column 4");
    EXPECT_EQ(json::read<float>("\"1\"").error(), "invalid type: string \"1\", expected f32 at line 1 column 3");
}

// A number beyond a double's range is refused by the strict parse and kept, with its text, by the parse for texts
// that echo values back; one too small to hold reads as zero either way.
TEST(JsonReader, NumbersOfAnyMagnitudeKeepTheirText) {
    struct Case {
        std::string number;
        json::Type type;
        double value;  // for floating-point numbers
        bool strict_refuses;
    };
    constexpr double inf = std::numeric_limits<double>::infinity();
    // What counts is the value, not the written exponent. 123456789e305 is about 1.2e313 and
    // overflows although 305 looks harmless, while 0.00001e312 is 1e307 and fits although 312
    // looks too large. For the integer rows the value column is not compared.
    const Case cases[] = {
        {"1e400", json::Type::floating, inf, true},
        {"-1E+400", json::Type::floating, -inf, true},
        {"0.00001e400", json::Type::floating, inf, true},
        {"123456789e305", json::Type::floating, inf, true},
        {"0.00001e312", json::Type::floating, 1e307, false},
        {"1e-400", json::Type::floating, 0.0, false},
        {"1.5", json::Type::floating, 1.5, false},
        {"-0", json::Type::unsigned_integer, 0, false},
        {"-12", json::Type::signed_integer, 0, false},
        {"18446744073709551615", json::Type::unsigned_integer, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        // The number comes second in a list, so raw_number has to return exactly its own text,
        // without the space before it or the bracket after it.
        const std::string text = "[0, " + c.number + "]";
        auto doc = json::Document::parse_any_magnitude(text);
        ASSERT_TRUE(doc) << doc.error();
        auto element = doc->root().elements().begin();
        // The increment steps over the leading 0 to the number under test.
        json::ValueRef value = *++element;
        EXPECT_EQ(value.type(), c.type);
        EXPECT_EQ(value.raw_number(), c.number);
        if (c.type == json::Type::floating) {
            EXPECT_EQ(value.floating(), c.value);
        }
        EXPECT_EQ(!json::Document::parse(text), c.strict_refuses);
    }
    // Still strict about everything else.
    EXPECT_FALSE(json::Document::parse_any_magnitude("[1e400"));
    EXPECT_FALSE(json::Document::parse_any_magnitude("[1e400,]"));
}

TEST(JsonReader, UnknownKeysAreSkippedAtEveryLevelButMustBeWellFormed) {
    auto ok = json::read<Probe>(R"({"extra":{"deep":[1,{"x":null}]},"version":2,"kind":"echo","later":true})");
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->version, 2u);
    EXPECT_EQ(ok->kind, Kind::echo);

    // A skipped value is still parsed in full: the stray comma in "extra" is reported at the
    // bracket in column 13. The repeated "a" in the next check is refused too, although Probe has
    // no field of either name.
    EXPECT_EQ(json::read<Probe>(R"({"extra":[1,],"version":2,"kind":"echo"})").error(),
              "unexpected ']'; expected '[', '{', or a literal at line 1 column 13");
    EXPECT_EQ(json::read<Probe>(R"({"extra":{"a":1,"a":2},"version":2,"kind":"echo"})").error(),
              "duplicate field `a` at line 1 column 19");
}

TEST(JsonReader, OptionalMembersMayBeMissingOrNullAndRequiredOnesMayNot) {
    auto missing = json::read<Probe>(R"({"kind":"echo","version":3})");
    ASSERT_TRUE(missing) << missing.error();
    EXPECT_EQ(missing->note, std::nullopt);
    EXPECT_TRUE(missing->marks.empty());

    // A null counts as missing for note because its type is std::optional. Being marked
    // json::optional is not enough: marks may be left out, but null for it is refused, as the
    // "null for a list" case above shows.
    auto null_note = json::read<Probe>(R"({"kind":"echo","version":3,"note":null})");
    ASSERT_TRUE(null_note);
    EXPECT_EQ(null_note->note, std::nullopt);

    auto with_note = json::read<Probe>(R"({"kind":"echo","version":3,"note":"hi","marks":[4,5]})");
    ASSERT_TRUE(with_note);
    EXPECT_EQ(with_note->note, "hi");
    EXPECT_EQ(with_note->marks, (std::vector<std::uint64_t>{4, 5}));
}

TEST(JsonReader, DuplicateKeysAreFoundInLargeObjects) {
    // The text is left open, ending in a comma, so that each check below can add its own last
    // member and closing brace.
    std::string text = "{";
    for (int i = 0; i < 200; ++i) {
        text += fmt::format("\"k{}\":{},", i, i);
    }
    text += "\"inner\":{\"k1\":1},";  // the same key in a nested object is no duplicate
    std::string ok = text + "\"last\":0}";
    ASSERT_TRUE(json::parse(ok)) << json::parse(ok).error();
    std::string clash = text + "\"k150\":0}";
    auto result = json::parse(clash);
    ASSERT_FALSE(result);
    // Only the start is compared, as the column depends on the length of the generated text.
    EXPECT_TRUE(result.error().starts_with("duplicate field `k150` at line 1 column ")) << result.error();

    // A large object nested in a large one: each keeps its own keys.
    std::string nested = text + "\"big\":{";
    // These keys repeat the outer object's k0 to k99 without clashing. k150 exists only outside,
    // so finding its repeat later shows that the outer object's keys outlived the inner object.
    for (int i = 0; i < 100; ++i) {
        nested += fmt::format("\"k{}\":{},", i, i);
    }
    nested += "\"end\":0},";
    EXPECT_TRUE(json::parse(nested + "\"end\":0}"));        // "end" is only the inner object's
    auto late_clash = json::parse(nested + "\"k150\":0}");  // only the outer object's
    ASSERT_FALSE(late_clash);
    EXPECT_TRUE(late_clash.error().starts_with("duplicate field `k150` at line 1 column ")) << late_clash.error();
    // A key is the same whether written plainly or with escapes.
    for (const std::string& prefix : {std::string("{"), text}) {
        auto escaped = json::parse(prefix + R"("ab":1,"a\u0062":2})");
        ASSERT_FALSE(escaped);
        EXPECT_TRUE(escaped.error().starts_with("duplicate field `ab` at line 1 column ")) << escaped.error();
    }
}

// Small objects compare their keys in a row and larger ones look them up in a table: a repeat must be found on both
// sides of that switch, in an object that grows large after a large one nested in it, and in a document parsed
// again after other texts.
TEST(JsonReader, DuplicateKeysAreFoundOnBothSidesOfTheSwitchToATable) {
    // Each generated member ends in a comma, so the tail must hold at least one member for the
    // object to be well formed, unless the caller replaces the closing brace, as is done with
    // nested_then.
    const auto object = [](int count, std::string_view tail) {
        std::string text = "{";
        for (int i = 0; i < count; ++i) {
            text += fmt::format("\"k{}\":{},", i, i);
        }
        return text + std::string(tail) + "}";
    };
    // Declared outside the loop, so this one document carries on from large objects to small ones,
    // and from refused texts to accepted ones, across all the counts.
    json::Document reused;
    for (int count : {1, 2, 23, 24, 25, 26, 47, 48, 49, 130}) {
        SCOPED_TRACE(count);
        // An inner object as large as the outer one, after which the outer one goes on.
        const std::string inner = object(count, "\"in\":0");
        const std::string nested_then = object(count, fmt::format("\"inner\":{},\"x\":1,", inner));
        std::vector<std::pair<std::string, std::string>> refused;
        // The repeat hits the first, a middle and the last generated key. For a count of 1 all
        // three are k0.
        for (int repeat : {0, count / 2, count - 1}) {
            refused.emplace_back(object(count, fmt::format("\"k{}\":0", repeat)), fmt::format("k{}", repeat));
            // nested_then ends in a comma and a brace. Dropping the brace lets the repeated key
            // follow, after the inner object has closed, and the doubled brace in the format
            // string puts a single one back.
            refused.emplace_back(nested_then.substr(0, nested_then.size() - 1) + fmt::format("\"k{}\":0}}", repeat),
                                 fmt::format("k{}", repeat));
        }
        refused.emplace_back(object(count, R"("a\u0062":0,"ab":1)"), "ab");
        for (const auto& [text, key] : refused) {
            const std::string expected = fmt::format("duplicate field `{}` at line 1 column ", key);
            auto fresh = json::Document::parse(text);
            ASSERT_FALSE(fresh) << text;
            EXPECT_TRUE(fresh.error().starts_with(expected)) << fresh.error();
            auto again = reused.reparse(text);
            ASSERT_FALSE(again) << text;
            EXPECT_EQ(again.error(), fresh.error());
        }
        // Each of these comes close to a repeat: "in" is used by the inner object and then by the
        // outer one, k{count}x begins like a generated key, and "ab" and "ba" share their letters.
        const std::string accepted[] = {
            object(count, "\"last\":0"),
            object(count, fmt::format("\"inner\":{},\"in\":1,\"k{}x\":2", inner, count)),
            object(count, R"("a\u0062":0,"ba":1)"),
        };
        for (const std::string& text : accepted) {
            EXPECT_TRUE(json::Document::parse(text)) << text;
            EXPECT_TRUE(reused.reparse(text)) << text;
        }
    }
}

TEST(JsonReader, NestingIsBounded) {
    std::string deep(200, '[');
    deep += std::string(200, ']');
    auto result = json::parse(deep);
    ASSERT_FALSE(result);
    // The error points at the 129th bracket, so the parser stops on the way down, at the first
    // level beyond 128, and not after reading all 200.
    EXPECT_EQ(result.error(), "recursion limit exceeded at line 1 column 129");
    std::string fine = std::string(100, '[') + std::string(100, ']');
    EXPECT_TRUE(json::parse(fine));
}

TEST(JsonReader, FreeFormValuesKeepMemberOrderAndNumberKinds) {
    auto value = json::parse(R"( {"z":1,"a":[-2,3.5,"x",null,true],"m":{}} )");
    ASSERT_TRUE(value) << value.error();
    std::vector<std::string> keys;
    for (auto it = value->begin(); it != value->end(); ++it) {
        keys.push_back(it.key());
    }
    // The keys come back as written, not sorted, which would give a, m, z.
    EXPECT_EQ(keys, (std::vector<std::string>{"z", "a", "m"}));
    EXPECT_TRUE((*value)["z"].is_number_unsigned());
    EXPECT_TRUE((*value)["a"][0].is_number_integer());
    EXPECT_EQ((*value)["a"][1].get<double>(), 3.5);
    // Writing the value gives back the input without its outer spaces, so member order, the sign
    // of -2, the fraction, the null and the empty object all survive the round trip.
    EXPECT_EQ(json::write_compact(*value), R"({"z":1,"a":[-2,3.5,"x",null,true],"m":{}})");
}

}  // namespace halvet::json_reader_test
