// Reading the model's products and chunk-digest answers (cut to the outer braces, never failing), the products
// request with its log lines, the digest caps, the grouping of digests and the reduce input.
#include "app/core/summaries/products_answer.h"
#include "app/core/tests/summaries/text_support.h"
#include "base/rt/test_runtime.h"
#include "testing/recording_log_sink.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace halvet::summaries {
namespace {

using testing_text::repeat;
using testing_text::ScriptedJsonBackend;

// Leaves every field but the title at its default, so comparing a parsed answer with this value
// also proves that the reader filled in nothing else.
SessionProducts titled(std::string title) {
    SessionProducts p;
    p.title = std::move(title);
    return p;
}

// The reader takes the text from the first opening brace to the last closing one and must find
// exactly one valid JSON value there. Anything else compares equal to a default SessionProducts,
// so a caller can't tell a bad answer from one that holds nothing.
TEST(ParseProducts, ReadsTheOuterObjectOrGivesEmptyProducts) {
    struct Case {
        const char* what;
        std::string answer;
        SessionProducts want;
    };
    // The cases below cut one bracket off each end and put the rest inside an object. Here that
    // leaves 127 arrays plus the object, 128 levels, which is still read; too_deep gives 128
    // arrays plus the object, 129 levels, which is refused.
    const std::string deep = repeat("[", 128) + repeat("]", 128);
    const std::string too_deep = repeat("[", 129) + repeat("]", 129);
    // With "two objects" the cut runs from the first object's opening brace to the second one's
    // closing brace, so both remain and the whole is refused; neither "a" nor "b" wins. In "raw
    // line break" the \n is a real control character inside a JSON string, which JSON forbids.
    const Case cases[] = {
        {"fenced", "```json\n{\"title\":\"周会\"}\n```", titled("周会")},
        {"prose around", "好的，结果如下：{\"title\":\"x\"} 希望有帮助", titled("x")},
        {"texts kept as written", R"({"title":"  padded  "})", titled("  padded  ")},
        {"no opening brace", "\"title\":\"x\"}", {}},
        {"no closing brace", "{\"title\":\"x\"", {}},
        {"reversed braces", "} then {", {}},
        {"two objects", R"({"title":"a"} {"title":"b"})", {}},
        {"syntax error", R"({"title":"a",})", {}},
        {"wrong type", R"({"title":"a","tldr":"one"})", {}},
        {"raw line break", "{\"title\":\"a\nb\"}", {}},
        {"nesting of 129", "{\"x\":" + too_deep.substr(1, too_deep.size() - 2) + "}", {}},
        {"nesting of 128 in an unknown key", "{\"x\":" + deep.substr(1, deep.size() - 2) + ",\"title\":\"ok\"}",
         titled("ok")},
        {"empty", "", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_products(c.answer), c.want) << c.what;
    }
}

TEST(ParseProducts, NormalizeStringsTrimsCutsAndDropsRepeats) {
    // The second entry equals the first only after trimming. With a cap of 2 the result still
    // reaches "b", so repeats and blank entries don't use up places.
    const std::vector<std::string> texts = {"a", "  a ", "", "b"};
    EXPECT_EQ(normalize_strings(texts, 2, 10), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(normalize_strings(texts, 1, 10), (std::vector<std::string>{"a"}));
    // The length limit of 4 includes the ellipsis: "abcdef" becomes "abc…". "abcxyz" is cut to the
    // same text and dropped, so repeats are looked for after cutting, not before.
    EXPECT_EQ(normalize_strings({"abcdef", "abcxyz", "ab"}, 5, 4), (std::vector<std::string>{"abc…", "ab"}));
    EXPECT_TRUE(normalize_strings(texts, 0, 10).empty());
}

// The three calls share one backend and one log. The scripted replies are used up in order and the
// log counts are running totals, so moving or adding a call changes the later expectations.
TEST(CompleteProducts, SendsLogsAndParsesOrPassesTheErrorOn) {
    rt::TestRuntime runtime;
    // 1500 characters of three bytes each make the answer longer than the debug line's limit, and
    // make byte counts and character counts differ. The title must still come back whole, as the
    // products reader doesn't shorten it.
    const std::string answer = "```json\n{\"title\":\"" + repeat("字", 1500) + "\"}\n```";
    ScriptedJsonBackend backend({answer, "not json", err("chat http: 500")});
    testing::RecordingLogSink log;

    auto first = runtime.block_on(complete_products_from_input(backend, "inst", "输入", "direct", &log)).value();
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_EQ(first->title, repeat("字", 1500));
    ASSERT_EQ(backend.sent.size(), 1u);
    EXPECT_EQ(backend.sent[0].instructions, "inst");
    EXPECT_EQ(backend.sent[0].input, "输入");
    const auto entries = log.entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].level, LogLevel::Info);
    // The "chars" in these messages are bytes: the two characters of the input take six bytes in
    // UTF-8.
    EXPECT_EQ(entries[0].message, "[halvet-extract] direct: sending input (6 chars) to model…");
    EXPECT_EQ(entries[1].message, fmt::format("[halvet-extract] direct: raw model output {} chars", answer.size()));
    EXPECT_EQ(entries[2].level, LogLevel::Debug);
    // The debug line shows the first 1200 characters of the answer, counted as characters and not
    // bytes, so none is split. The fence line takes 8 and the JSON up to the title's text 10,
    // which leaves 1200 - 18 = 1182 characters of the title.
    EXPECT_EQ(entries[2].message,
              fmt::format("[halvet-extract] direct: raw model output ({} chars):\n```json\n{{\"title\":\"{}",
                          answer.size(), repeat("字", 1200 - 18)));

    // An unreadable answer is empty products, not a failure, and nothing beyond the three lines is logged.
    auto second = runtime.block_on(complete_products_from_input(backend, "i", "x", "compact", &log)).value();
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(*second, SessionProducts{});
    EXPECT_EQ(log.entries().size(), 6u);

    // A backend error is returned unchanged. Only the "sending" line is logged before it, as there
    // is no output to report, so the total goes from 6 to 7.
    auto third = runtime.block_on(complete_products_from_input(backend, "i", "x", "chunked-final", &log)).value();
    EXPECT_EQ(third, err("chat http: 500"));
    EXPECT_EQ(log.entries().size(), 7u);
}

// Builds a digest that breaks each limit, writes it as JSON between two lines of prose and reads
// it back, so the cut to the outer braces is covered as well.
TEST(ChunkDigests, ReaderCapsEveryField) {
    std::vector<std::string> gist;
    for (int i = 0; i < 10; ++i) {
        // Entry 3 repeats entry 1 and entry 5 is blank. The entries left are 0, 1, 2, 4, 6, 7, 8
        // and 9, and the first six are kept, which is why gist[3] is "point 4" and gist[5] is
        // "point 7" below.
        gist.push_back(i == 3 ? gist[1] : i == 5 ? "  " : fmt::format("point {} ", i) + repeat("长", 200));
    }
    ChunkDigest raw;
    raw.range = repeat("r", 100);
    raw.gist = gist;
    for (int i = 0; i < 10; ++i) {
        // The modulus gives nine different tags and one repeat, so the cap of 8 is still exceeded
        // once the repeat is dropped. The numbers below do the same with 13 different values
        // against a cap of 12.
        raw.tags.push_back(fmt::format("tag{}", i % 9));
        raw.actions.push_back({repeat("a", 200), " " + repeat("w", 50), repeat("d", 45), i == 0});
        raw.decisions.push_back({repeat("t", 181), "who"});
        raw.quotes.push_back({"  ", static_cast<std::uint32_t>(i), repeat("源", 500), "target", true});
    }
    for (int i = 0; i < 14; ++i) {
        raw.entities.people.push_back(std::to_string(i) + repeat("p", 61));
        raw.entities.numbers.push_back(std::to_string(i % 13));
    }
    const ChunkDigest digest = parse_chunk_digest("分段结果：\n" + json::write_compact(raw) + "\n以上。");

    EXPECT_EQ(digest.range, repeat("r", 79) + "…");
    ASSERT_EQ(digest.gist.size(), 6u);
    // 8 characters of "point 0 ", 171 more and the ellipsis make 180, the limit for a gist entry.
    EXPECT_EQ(digest.gist[0], "point 0 " + repeat("长", 171) + "…");
    EXPECT_EQ(digest.gist[3], "point 4 " + repeat("长", 171) + "…");
    EXPECT_EQ(digest.gist[5], "point 7 " + repeat("长", 171) + "…");
    EXPECT_EQ(digest.tags.size(), 8u);
    // Actions 1 to 9 are identical, yet eight remain: lists of objects are cut to their cap
    // without dropping repeats, unlike the lists of strings.
    ASSERT_EQ(digest.actions.size(), 8u);
    EXPECT_EQ(digest.actions[0],
              (ProductAction{repeat("a", 179) + "…", repeat("w", 39) + "…", repeat("d", 39) + "…", true}));
    ASSERT_EQ(digest.decisions.size(), 8u);
    EXPECT_EQ(digest.decisions[0].text, repeat("t", 179) + "…");
    ASSERT_EQ(digest.quotes.size(), 6u);
    // A blank speaker is trimmed to an empty string and the quote is kept. The second 5 shows that
    // the first six quotes survive in order.
    EXPECT_EQ(digest.quotes[5], (ProductQuote{"", 5, repeat("源", 219) + "…", "target", true}));
    ASSERT_EQ(digest.entities.people.size(), 12u);
    EXPECT_EQ(digest.entities.people[0], "0" + repeat("p", 58) + "…");
    EXPECT_EQ(digest.entities.numbers.size(), 12u);
}

TEST(ChunkDigests, UnreadableAnswersGiveTheEmptyDigest) {
    struct Case {
        const char* what;
        std::string answer;
        ChunkDigest want;
    };
    ChunkDigest range_only;
    range_only.range = "00:00-10:00";
    ChunkDigest array_form;
    array_form.range = "r";
    array_form.gist = {"g"};
    // A repeated key makes the whole answer unreadable, where a lenient reader would pick one of
    // the values. A missing key is fine: a lone range gives a digest with the other fields at
    // their defaults, and is trimmed on the way.
    const Case cases[] = {
        {"key twice", R"({"range":"a","range":"b"})", {}},
        {"no object", "无法总结", {}},
        {"wrong type", R"({"gist":"one"})", {}},
        {"only a range", R"({"range":" 00:00-10:00 "})", range_only},
        {"two objects",
         R"({"x":0} and)"
         "\n"
         R"({"range":"r","gist":["g"]})",
         {}},
        {"array without braces", R"(["r",["g"]])", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_chunk_digest(c.answer), c.want) << c.what;
    }
    // The JSON layer itself accepts an array as the fields in order. The same text gives an empty
    // digest above because parse_chunk_digest looks for braces first.
    EXPECT_EQ(json::read<ChunkDigest>(R"(["r",["g"]])"), array_form);
}

// Measures the JSON of a digest with an empty range, then pads the range with a character that
// takes one byte and needs no escape. json_bytes must be at least the empty size, or the unsigned
// subtraction wraps around.
ChunkDigest digest_of_size(std::size_t json_bytes) {
    ChunkDigest d;
    d.range = "";
    const std::size_t empty = json::write_compact(d).size();
    d.range = repeat("x", json_bytes - empty);
    EXPECT_EQ(json::write_compact(d).size(), json_bytes);
    return d;
}

TEST(ChunkDigests, GroupsStayWithinTheBudget) {
    EXPECT_TRUE(digest_groups({}).empty());
    const auto big = digest_of_size(40'000);
    const auto mid = digest_of_size(35'000);
    const auto small = digest_of_size(20'000);
    const auto huge = digest_of_size(90'000);
    auto sizes = [](const std::vector<std::vector<ChunkDigest>>& groups) {
        std::vector<std::size_t> out;
        for (const auto& g : groups) {
            out.push_back(g.size());
        }
        return out;
    };
    EXPECT_EQ(sizes(digest_groups({big, mid})), (std::vector<std::size_t>{1, 1}));
    EXPECT_EQ(sizes(digest_groups({small, small, small})), (std::vector<std::size_t>{3}));
    // Groups are filled in order and never reordered. The 90,000-byte digest is over the budget by
    // itself, yet gets its own group and isn't dropped. Three of the following digests make 60,000
    // bytes; a fourth would make 80,000, so it starts a new group.
    EXPECT_EQ(sizes(digest_groups({small, huge, small, small, small, small})), (std::vector<std::size_t>{1, 1, 3, 1}));
    EXPECT_EQ(digest_groups({big, mid})[1][0], mid);
    // 69,998 + 2 fits exactly; one byte more does not.
    EXPECT_EQ(sizes(digest_groups({digest_of_size(34'998), digest_of_size(34'998)})), (std::vector<std::size_t>{2}));
    EXPECT_EQ(sizes(digest_groups({digest_of_size(34'998), digest_of_size(34'999)})), (std::vector<std::size_t>{1, 1}));
}

TEST(ChunkDigests, ReduceInput) {
    // Blank rolling notes leave out their whole section, heading included, while an empty digest
    // list is still written as [].
    EXPECT_EQ(digest_reduce_input(" \n", {}), "（分段摘要 JSON，按时间顺序）\n[]");
    ChunkDigest d;
    d.range = "分段 1/2";
    d.quotes = {{"A", 3, "s", "t", false}};
    const std::string one = R"({"range":"分段 1/2","gist":[],"tags":[],"actions":[],"decisions":[],)"
                            R"("quotes":[{"speaker":"A","sec":3,"source":"s","target":"t","key":false}],)"
                            R"("entities":{"people":[],"orgs":[],"places":[],"numbers":[]}})";
    EXPECT_EQ(digest_reduce_input("", {d, d}), "（分段摘要 JSON，按时间顺序）\n[" + one + "," + one + "]");
    EXPECT_EQ(digest_reduce_input(" 滚动要点 ", {d}),
              "（录制中的滚动要点）\n滚动要点\n\n（分段摘要 JSON，按时间顺序）\n[" + one + "]");
    // What the reduce input carries reads back as the same digests.
    const std::string input = digest_reduce_input("", {d});
    // This works for a single digest, as the heading and square brackets lie outside the outer
    // braces. With two, the cut text would hold two objects and read as empty.
    EXPECT_EQ(parse_chunk_digest(input), d);
}

// Random bytes, and every prefix of valid answers, never break the readers.
TEST(AnswerReaders, NeverFailOnRandomBytesOrCutAnswers) {
    // A fixed seed gives the same sequence on each run, so a failing round can be repeated.
    std::mt19937 rng(4242);
    const std::string alphabet = "{}[]\":,. \n\\tnulrfase0123456789-+eE字😀\x80\xff";
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        const std::size_t length = rng() % 64;
        for (std::size_t i = 0; i < length; ++i) {
            // Picks single bytes, not characters, so multi-byte characters are torn apart and the
            // readers also meet invalid UTF-8.
            text += alphabet[rng() % alphabet.size()];
        }
        (void)parse_products(text);
        const ChunkDigest digest = parse_chunk_digest(text);
        EXPECT_LE(digest.gist.size(), 6u);
    }
    SessionProducts full;
    full.title = "标题";
    full.tldr = {"a", "b"};
    // 0.5 has an exact binary form, so the score survives the trip through JSON and compares
    // equal.
    full.tag_matches = {{"t", true, 0.5f}};
    full.quotes = {{"A", 1, "s", "t", true}};
    full.entities.places = {"上海"};
    const std::string answer = "```json\n" + json::write_compact(full) + "\n```";
    for (std::size_t cut = 0; cut <= answer.size(); ++cut) {
        const SessionProducts read = parse_products(answer.substr(0, cut));
        // A prefix is read in full or not at all, never in part. Only the five longest, from the
        // final closing brace onward, can give the full products; a cut after an inner brace
        // leaves the outer object open.
        EXPECT_TRUE(read == SessionProducts{} || read == full) << cut;
        (void)parse_chunk_digest(answer.substr(0, cut));
    }
    EXPECT_EQ(parse_products(answer), full);
}

}  // namespace
}  // namespace halvet::summaries
