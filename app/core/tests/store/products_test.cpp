// The meeting products record through the strict JSON layer: every key written always and in order, every key
// optional and every member record also read from an array of its values, strict value types, the saturated
// confidence and the widened confidence of the value form.
#include "app/core/store/persisted_session.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace halvet {
namespace {

// Compared as exact text, so a reordered, renamed or omitted key fails the test. Empty lists and
// the nested entities object are written out too.
constexpr std::string_view kEmptyGolden =
    R"({"title":"","tldr":[],"tags":[],"tag_matches":[],"next_steps":[],"chapters":[],"actions":[],"decisions":[],)"
    R"("quotes":[],"entities":{"people":[],"orgs":[],"places":[],"numbers":[]}})";

// Values picked to stress the writer: a quote and a tab that need escaping, non-ASCII text, the
// largest u32 as a chapter start, and 0.9f, which has no exact binary form. The braces fill
// members by position, so reordering a record's members changes what these lines mean.
SessionProducts full_products() {
    SessionProducts p;
    p.title = "季度\"复盘\"";
    p.tldr = {"议题：预算", "Line\ttwo"};
    p.tags = {"预算", "招聘"};
    p.tag_matches = {{"预算", true, 0.9f}, {"招聘", false, 1.0f}};
    p.next_steps = {"发邮件"};
    p.chapters = {{"开场", 0}, {"预算", 4294967295u}};
    p.actions = {{"发邮件", "我", "周五", false}, {"订会议室", "B", "", true}};
    p.decisions = {{"延期", "A"}};
    p.quotes = {{"A", 75, "我们延期", "We delay", true}};
    p.entities = {{"金梅"}, {"ACME"}, {"上海"}, {"42%"}};
    return p;
}

// Inside the raw string \" and \t are two-character JSON escapes, whereas full_products holds the
// real characters. Non-ASCII text is written as it is. The confidence uses the shortest digits
// that give the same float, hence 0.9, and a whole number keeps its fraction, hence 1.0.
constexpr std::string_view kFullGolden =
    R"({"title":"季度\"复盘\"","tldr":["议题：预算","Line\ttwo"],"tags":["预算","招聘"],)"
    R"("tag_matches":[{"name":"预算","existing":true,"confidence":0.9},{"name":"招聘","existing":false,)"
    R"("confidence":1.0}],"next_steps":["发邮件"],"chapters":[{"title":"开场","from_sec":0},)"
    R"({"title":"预算","from_sec":4294967295}],"actions":[{"text":"发邮件","who":"我","due":"周五","done":false},)"
    R"({"text":"订会议室","who":"B","due":"","done":true}],"decisions":[{"text":"延期","who":"A"}],)"
    R"("quotes":[{"speaker":"A","sec":75,"source":"我们延期","target":"We delay","key":true}],)"
    R"("entities":{"people":["金梅"],"orgs":["ACME"],"places":["上海"],"numbers":["42%"]}})";

// Covers both extremes, nothing set and everything set, in both directions. An empty object reads
// as the default record because every key is optional.
TEST(ProductsRecord, WritesEveryKeyInOrderAndReadsItBack) {
    EXPECT_EQ(json::write_compact(SessionProducts{}), kEmptyGolden);
    auto empty = json::read<SessionProducts>("{}");
    ASSERT_TRUE(empty.has_value()) << empty.error();
    EXPECT_EQ(*empty, SessionProducts{});
    EXPECT_EQ(json::read<SessionProducts>(kEmptyGolden), SessionProducts{});

    EXPECT_EQ(json::write_compact(full_products()), kFullGolden);
    auto back = json::read<SessionProducts>(kFullGolden);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, full_products());
}

TEST(ProductsRecord, DemoFormWithoutMatchesEntitiesOrDoneKeepsItsMeetingReadable) {
    // Lacks tag_matches, entities and the done flag of the action, and puts sec after the texts of
    // the quote. Missing keys take their defaults, and keys are matched by name.
    const std::string demo =
        R"({"title":"演示","tldr":["a"],"tags":["t"],"next_steps":[],)"
        R"("chapters":[{"title":"c","from_sec":5}],"actions":[{"text":"do","who":"我","due":""}],)"
        R"("decisions":[],"quotes":[{"speaker":"A","source":"s","target":"t","sec":3,"key":true}]})";
    auto products = json::read<SessionProducts>(demo);
    ASSERT_TRUE(products.has_value()) << products.error();
    EXPECT_TRUE(products->tag_matches.empty());
    EXPECT_EQ(products->entities, ProductEntities{});
    EXPECT_EQ(products->actions, (std::vector<ProductAction>{{"do", "我", "", false}}));
    // Stored in the earlier key order of quotes: still the same quote.
    EXPECT_EQ(products->quotes, (std::vector<ProductQuote>{{"A", 3, "s", "t", true}}));

    // The products sit inside a whole session record, so a read error in them would make the
    // meeting itself unreadable. The snippet checked below equals the only tldr line.
    const std::string record = R"({"id":"1","title":"t","suggested_title":"","date":"","start":"","end":"",)"
                               R"("langs_peer":"","langs_self":"","pinned":false,"tags":[],"speaker_count":0,)"
                               R"("cost_usd":0,"words_peer":0,"words_self":0,"duration_min":0,"products":)" +
                               demo + R"(,"created_at":5})";
    auto session = json::read<PersistedSession>(record);
    ASSERT_TRUE(session.has_value()) << session.error();
    EXPECT_EQ(ListedSession::of(*session).snippet, "a");
}

// Unknown keys are skipped whatever they hold, and a record may be given as an array whose values
// fill its members in order. An array may stop early: the quote of two values sets speaker and
// second and leaves the rest at their defaults.
TEST(ProductsRecord, LenientAboutKeysAndArrayForms) {
    struct Case {
        const char* what;
        std::string text;
        SessionProducts want;
    };
    SessionProducts titled;
    titled.title = "x";
    SessionProducts quote5;
    quote5.quotes = {{"A", 12, "src", "tgt", true}};
    SessionProducts quote2;
    quote2.quotes = {{"A", 12, "", "", false}};
    SessionProducts max_sec;
    max_sec.quotes = {{"", 4294967295u, "", "", false}};
    SessionProducts one;
    one.tag_matches = {{"t", false, 1.0f}};
    // Ten positions in member order: title, tldr, seven empty lists from tags to quotes, then
    // entities. That last one is an array as well, and its first list is people, so [["p"]] gives
    // people = {"p"}.
    SessionProducts as_array;
    as_array.title = "x";
    as_array.tldr = {"a"};
    as_array.entities.people = {"p"};
    SessionProducts matched;
    matched.tag_matches = {{"t", true, 0.5f}};
    const Case cases[] = {
        {"unknown object", R"({"extra":{"a":[1,{"b":null}]},"title":"x"})", titled},
        {"unknown array", R"({"title":"x","extra":[[],{}]})", titled},
        {"unknown null", R"({"extra":null,"title":"x"})", titled},
        {"quote of five values", R"({"quotes":[["A",12,"src","tgt",true]]})", quote5},
        {"quote of two values", R"({"quotes":[["A",12]]})", quote2},
        {"largest second", R"({"quotes":[{"sec":4294967295}]})", max_sec},
        {"integer confidence", R"({"tag_matches":[{"name":"t","confidence":1}]})", one},
        {"tag match as array", R"({"tag_matches":[["t",true,0.5]]})", matched},
        {"record as array", R"(["x",["a"],[],[],[],[],[],[],[],[["p"]]])", as_array},
    };
    for (const auto& c : cases) {
        auto read = json::read<SessionProducts>(c.text);
        ASSERT_TRUE(read.has_value()) << c.what << ": " << read.error();
        EXPECT_EQ(*read, c.want) << c.what;
    }
    // The confidence was read from the integer 1 in the case above, but it is written as a float.
    EXPECT_EQ(json::write_compact(one.tag_matches), R"([{"name":"t","existing":false,"confidence":1.0}])");
}

// One bad value anywhere fails the read as a whole; no partly filled record is returned. Only a
// telling part of each message is compared.
TEST(ProductsRecord, StrictAboutValuesAndRejectsTheWholeRecord) {
    struct Case {
        const char* what;
        std::string text;
        const char* error_part;
    };
    // The limits sit right next to accepted input: 4294967296 is one above the largest u32, six
    // values are one more than a quote has members, and five lists are one more than entities has.
    // The raw line break is a real newline inside a JSON string, which has to be escaped there.
    const Case cases[] = {
        {"title twice", R"({"title":"a","title":"b"})", "duplicate field `title`"},
        {"null title", R"({"title":null})", "invalid type: null"},
        {"tldr as one string", R"({"tldr":"a"})", "expected a sequence"},
        {"done as text", R"({"actions":[{"text":"a","done":"true"}]})", "expected a boolean"},
        {"done as number", R"({"actions":[{"text":"a","done":1}]})", "expected a boolean"},
        {"fractional second", R"({"quotes":[{"sec":12.5}]})", "u32"},
        {"quoted second", R"({"quotes":[{"sec":"12"}]})", "u32"},
        {"negative second", R"({"quotes":[{"sec":-1}]})", "u32"},
        {"second beyond u32", R"({"quotes":[{"sec":4294967296}]})", "u32"},
        {"chapter start beyond u32", R"({"chapters":[{"from_sec":4294967296}]})", "u32"},
        {"quote of six values", R"({"quotes":[["A",12,"s","t",true,1]]})", "invalid length 6"},
        {"raw line break", "{\"title\":\"a\nb\"}", "line 1"},
        {"entities as list", R"({"entities":[[],[],[],[],[]]})", "invalid length 5"},
    };
    for (const auto& c : cases) {
        auto read = json::read<SessionProducts>(c.text);
        ASSERT_FALSE(read.has_value()) << c.what;
        EXPECT_NE(read.error().find(c.error_part), std::string::npos) << c.what << ": " << read.error();
    }
}

// A confidence outside the float range is no error, unlike a second beyond u32. 1e39 exceeds the
// largest float, about 3.4e38, and becomes that maximum with its sign kept; 1e-50 lies below the
// smallest float and becomes 0.
TEST(ProductsRecord, ConfidenceBeyondTheFloatRangeSaturatesAndTheRestIsKept) {
    const float max = std::numeric_limits<float>::max();
    struct Case {
        const char* text;
        float want;
        const char* written;
    };
    const Case cases[] = {
        {"1e39", max, "3.4028235e+38"},
        {"-1e39", -max, "-3.4028235e+38"},
        {"3.4028235e+38", max, "3.4028235e+38"},
        {"100000000000000000000000000000000000000000", max, "3.4028235e+38"},
        {"1e-50", 0.0f, "0.0"},
    };
    for (const auto& c : cases) {
        // The confidence stands between title and tags, so the test sees that reading goes on
        // properly after it.
        const std::string text =
            std::string(R"({"title":"kept","tag_matches":[{"name":"t","confidence":)") + c.text + R"(}],"tags":["a"]})";
        auto read = json::read<SessionProducts>(text);
        ASSERT_TRUE(read.has_value()) << c.text << ": " << read.error();
        ASSERT_EQ(read->tag_matches.size(), 1u);
        EXPECT_EQ(read->tag_matches[0].confidence, c.want) << c.text;
        EXPECT_EQ(read->title, "kept");
        EXPECT_EQ(read->tags, std::vector<std::string>{"a"});
        const std::string written = json::write_compact(*read);
        // The closing brace is part of the search so that the number must end there; otherwise
        // "0.0" would also match a longer fraction.
        EXPECT_NE(written.find(std::string(R"("confidence":)") + c.written + "}"), std::string::npos) << written;
        EXPECT_EQ(json::read<SessionProducts>(written), *read) << c.text;
    }
}

// The value form stores the confidence as a double. Widening 0.9f exposes its real value,
// 0.8999999761581421, while the direct writer prints the short 0.9. The two texts therefore differ
// for the same record.
TEST(ProductsRecord, ValueFormWidensConfidenceAndKeepsKeyOrder) {
    SessionProducts p = full_products();
    const json::Value value = products_to_value(p);
    const std::string text = value.dump();
    EXPECT_NE(text.find(R"("confidence":0.8999999761581421)"), std::string::npos) << text;
    EXPECT_NE(json::write_compact(p).find(R"("confidence":0.9})"), std::string::npos);

    std::vector<std::string> keys;
    // Iteration yields the keys in the order they were inserted, which has to match the order of
    // the direct writer.
    for (const auto& [key, member] : value.items()) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"title", "tldr", "tags", "tag_matches", "next_steps", "chapters",
                                              "actions", "decisions", "quotes", "entities"}));
    EXPECT_TRUE(value["quotes"][0]["sec"].is_number_unsigned());
    EXPECT_TRUE(value["actions"][0]["done"].is_boolean());
    // Without a confidence to widen, both forms give the same text.
    EXPECT_EQ(products_to_value(SessionProducts{}).dump(), kEmptyGolden);
}

}  // namespace
}  // namespace halvet
