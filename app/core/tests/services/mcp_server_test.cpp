// The MCP endpoint and its meeting tools: every message edge case both through the real control server over
// loopback HTTP and through the dispatch directly, and the three tools over a real meeting database seeded through
// the store's own writers.
#include "app/core/services/mcp_server.h"

#include "app/core/services/analytics.h"
#include "app/core/services/mcp_tools.h"
#include "app/core/speakers/speaker_consumers.h"
#include "app/core/store/persisted_session.h"
#include "app/core/store/sessions.h"
#include "app/core/store/speaker_state.h"
#include "app/core/store/speakers.h"
#include "app/core/store/tags.h"
#include "app/core/store/turns.h"
#include "app/core/testing/recording_analytics_transport.h"
#include "app/core/tests/store/test_support.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace halvet {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// A status of 0 with an empty body stands for an exchange that ended without a readable response.
struct McpReply {
    unsigned status = 0;
    std::string body;
};

// Sends one POST over a new connection and blocks until the reply is read. Nothing is pumped on
// the test's thread meanwhile, so the server has to answer from a thread of its own.
McpReply post_mcp(std::uint16_t port, std::string body) {
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
    http::request<http::string_body> request(http::verb::post, "/mcp", 11);
    request.set(http::field::host, fmt::format("127.0.0.1:{}", port));
    // The same token McpEndpointTest::SetUp starts the server with.
    request.set(http::field::authorization, "Bearer tok");
    request.set(http::field::content_type, "application/json");
    request.body() = std::move(body);
    // Sets the content length from the body, so it has to follow the assignment above.
    request.prepare_payload();
    beast::error_code ec;
    // The write's error is not looked at: the read below overwrites `ec`. A server that answers
    // before taking in a whole oversized body still gets its reply read.
    http::write(socket, request, ec);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(socket, buffer, response, ec);
    if (ec) {
        return {};
    }
    return {response.result_int(), response.body()};
}

// Counts `mcp_call` events for one tool in the process-wide recorder. Its posts can come from
// earlier cases, so callers compare a count before and after. An event without a `tool` parameter
// counts under the empty name.
std::size_t mcp_calls(std::string_view tool) {
    const auto posts = testing::process_analytics_recorder().posts();
    return static_cast<std::size_t>(std::ranges::count_if(posts, [&](const auto& post) {
        // Each post is parsed before its event name is compared, so posts of other events also
        // need an `events` array whose first entry has `params`.
        const auto body = nlohmann::json::parse(post.body);
        const auto& params = body["events"][0]["params"];
        return post.event == "mcp_call" && params.value("tool", std::string()) == tool;
    }));
}

// `id` is inserted as raw JSON, so a string id has to bring its own quotes, as in `"a"`. The
// doubled braces are fmt's escape for single ones. `message` is not escaped.
std::string error_reply(std::string_view id, int code, std::string_view message) {
    return fmt::format(R"({{"jsonrpc":"2.0","id":{},"error":{{"code":{},"message":"{}"}}}})", id, code, message);
}

// Both arguments are raw JSON: result_reply("5", "{}") is the full answer to a ping with id 5.
std::string result_reply(std::string_view id, std::string_view result) {
    return fmt::format(R"({{"jsonrpc":"2.0","id":{},"result":{}}})", id, result);
}

// Kept as a complete object; initialize_reply() drops its opening brace and puts the protocol
// version in front.
constexpr std::string_view kInitialized =
    R"({"capabilities":{"tools":{}},"serverInfo":{"name":"Halvet","version":"0.8.5"}})";

// The dispatch alone on a message text; none also when the text does not parse.
std::optional<std::string> dispatch(std::string_view text) {
    // Numbers beyond a double's range, such as 1e400, have to survive this parse, because
    // RequestIdsComeBackUnchanged sends them as ids through here.
    auto doc = json::Document::parse_any_magnitude(text);
    return doc ? mcp_server::handle_rpc(doc->root()) : std::nullopt;
}

std::string initialize_reply(std::string_view version) {
    // The id is fixed at 3, so each initialize case has to send that id.
    return result_reply("3", fmt::format(R"({{"protocolVersion":"{}",{})", version, kInitialized.substr(1)));
}

// Runs a real control server over an empty meeting store. Requests reach it through post_mcp(),
// while dispatch() goes past it to the message handling alone.
class McpEndpointTest : public test::StoreTest {
protected:
    void SetUp() override {
        test::StoreTest::SetUp();
        // Called for its effect alone, ahead of the server start and of the first count in
        // mcp_calls().
        testing::process_analytics_recorder();
        // The server takes the sending end. The receiving end is kept in the fixture, so the
        // channel keeps a receiver while the server runs.
        auto [tx, rx] = rt::channel<ControlCommand>();
        m_commands = std::move(rx);
        // Port 0 lets the system pick a free port, which port() then reads back, so runs side by
        // side do not collide.
        auto server = control_server::start(0, "tok", std::move(tx), {.mcp = mcp_server::handle, .log = &m_log});
        // A fatal failure here leaves `m_server` empty. GoogleTest then skips the test body, so
        // port() is not reached, but TearDown still runs and its reset() does nothing on an empty
        // optional.
        ASSERT_TRUE(server) << server.error();
        m_server.emplace(std::move(*server));
    }
    void TearDown() override {
        // The server goes first, while the store its tools read from is still there.
        m_server.reset();
        test::StoreTest::TearDown();
    }
    std::uint16_t port() const { return m_server->address().port(); }

    std::optional<control_server::Server> m_server;
    std::optional<rt::Receiver<ControlCommand>> m_commands;
};

TEST_F(McpEndpointTest, EveryMessageShapeGetsItsAnswerOverHttpAndFromTheDispatch) {
    struct Case {
        const char* name;
        std::string body;
        unsigned status;
        std::string reply;
        // How many `mcp_call` events for search_meetings one sending of the body adds.
        std::size_t search_events = 0;
    };
    // No single request can be named for these two, so the id is null. The error travels in the
    // body; the HTTP status stays 200.
    const std::string parse_error = error_reply("null", -32700, "parse error");
    const std::string batching = error_reply("null", -32600, "batching not supported");
    // The tool's result is indented JSON carried as a string inside the reply, hence the escaped
    // quotes and line breaks. The store of this fixture holds no meetings.
    const std::string empty_search =
        R"({"content":[{"type":"text","text":"{\n  \"total\": 0,\n  \"meetings\": []\n}"}]})";
    // Text that does not parse, and any array, gets an error with a null id. Other non-objects and
    // objects without an `id` get 202 and no body. An object with an `id`, even null, gets 200. An
    // unknown tool is a result marked `isError`, while an unknown method is an error. Bytes that
    // are not UTF-8 end in 400 before any of this.
    const std::vector<Case> cases = {
        {"empty body", "", 200, parse_error},
        {"truncated object", R"({"jsonrpc":"2.0","id":1,"method":)", 200, parse_error},
        {"empty array", "[]", 200, batching},
        {"array holding a valid request", R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", 200, batching},
        {"bare number", "42", 202, ""},
        {"bare string", R"("ping")", 202, ""},
        {"bare boolean", "true", 202, ""},
        {"bare null", "null", 202, ""},
        {"object without id", R"({"jsonrpc":"2.0","method":"notifications/initialized"})", 202, ""},
        {"the same with an id", R"({"jsonrpc":"2.0","id":7,"method":"notifications/initialized"})", 200,
         error_reply("7", -32601, "method not found")},
        {"null id is a request", R"({"id":null,"method":"ping"})", 200, result_reply("null", "{}")},
        {"method compared case-sensitively", R"({"jsonrpc":"2.0","id":"a","method":"Ping"})", 200,
         error_reply(R"("a")", -32601, "method not found")},
        {"method not a string", R"({"id":1,"method":["ping"]})", 200, error_reply("1", -32601, "method not found")},
        {"made-up protocol version echoed",
         R"({"jsonrpc":"2.0","id":3,"method":"initialize","params":{"protocolVersion":"1999-bogus","x":1}})", 200,
         initialize_reply("1999-bogus")},
        {"numeric protocol version", R"({"id":3,"method":"initialize","params":{"protocolVersion":20250618}})", 200,
         initialize_reply("2025-06-18")},
        {"initialize without params", R"({"id":3,"method":"initialize"})", 200, initialize_reply("2025-06-18")},
        {"tools/call without params", R"({"id":2,"method":"tools/call"})", 200,
         result_reply("2", R"({"content":[{"type":"text","text":"unknown tool: "}],"isError":true})")},
        {"unknown tool named as sent", R"({"id":2,"method":"tools/call","params":{"name":"Search_meetings"}})", 200,
         result_reply("2", R"({"content":[{"type":"text","text":"unknown tool: Search_meetings"}],"isError":true})")},
        {"search without arguments", R"({"id":4,"method":"tools/call","params":{"name":"search_meetings"}})", 200,
         result_reply("4", empty_search), 1},
        {"search with arguments not an object",
         R"({"id":4,"method":"tools/call","params":{"name":"search_meetings","arguments":[1]}})", 200,
         result_reply("4", empty_search), 1},
        {"a notification runs no tool", R"({"method":"tools/call","params":{"name":"search_meetings"}})", 202, ""},
        {"object id echoed", R"({"id":{"k":[1,"é"]},"method":"ping"})", 200, result_reply(R"({"k":[1,"é"]})", "{}")},
        {"array id echoed", R"({"id":[null,2.5],"method":"ping"})", 200, result_reply("[null,2.5]", "{}")},
        {"no jsonrpc member", R"({"id":5,"method":"ping"})", 200, result_reply("5", "{}")},
        {"not UTF-8", "{\"id\":1,\"method\":\"ping\",\"x\":\"\xff\"}", 400, R"({"error":"unreadable body"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken anew for each case, since the recorder still holds the posts of the cases before
        // it.
        const std::size_t before = mcp_calls("search_meetings");
        const McpReply reply = post_mcp(port(), c.body);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, c.reply);
        // There is no wait here, so the event has to be recorded by the time the reply arrives.
        EXPECT_EQ(mcp_calls("search_meetings") - before, c.search_events);

        // The dispatch alone, for every body that parses as an object.
        auto message = json::parse(c.body);
        // Bodies that do not parse are left out because dispatch() gives nothing for them, while
        // the endpoint answers with a parse error.
        if (message && message->is_object()) {
            const std::size_t again = mcp_calls("search_meetings");
            const std::optional<std::string> direct = dispatch(c.body);
            // A notification has no reply, which matches the empty body of a 202. The next check
            // tells no reply from an empty one.
            EXPECT_EQ(direct.value_or(""), c.reply);
            EXPECT_EQ(direct.has_value(), c.status == 200);
            EXPECT_EQ(mcp_calls("search_meetings") - again, c.search_events);
        }
    }
    // These are totals, not differences, so they also cover whatever the recorder held before. A
    // call that names no tool, or an unknown one, must send no event under that name.
    EXPECT_EQ(mcp_calls(""), 0u);
    EXPECT_EQ(mcp_calls("Search_meetings"), 0u);
}

// The id goes back as the request wrote it: a number a 64-bit float cannot hold is not rounded or refused, a negative
// zero keeps its sign, and a repeated digit or an exponent is not rewritten.
TEST_F(McpEndpointTest, RequestIdsComeBackUnchanged) {
    struct Case {
        std::string id;     // as sent
        std::string shown;  // in the reply
    };
    // Several values sit at the edges of number types: 18446744073709551616 is 2^64, one more than
    // an unsigned 64-bit integer holds, and 9007199254740993 is 2^53 + 1, the first whole number a
    // double skips. 1e400 would overflow a double and 1e-400 would fall to zero.
    const Case cases[] = {
        {"12345678901234567890123", "12345678901234567890123"},
        {"18446744073709551616", "18446744073709551616"},
        {"18446744073709551615", "18446744073709551615"},
        {"9007199254740993", "9007199254740993"},
        {"-7", "-7"},
        {"-98765432109876543210", "-98765432109876543210"},
        {"2.5", "2.5"},
        {"2.50", "2.50"},
        {"0.1000000000000000000001", "0.1000000000000000000001"},
        {"1e300", "1e300"},
        {"-1.5E-3", "-1.5E-3"},
        {"-0", "-0"},
        {"-0.0", "-0.0"},
        {"1e400", "1e400"},
        {"-1E+400", "-1E+400"},
        {"0.00001e400", "0.00001e400"},
        {"1e-400", "1e-400"},
        {"[-0, 1e400, -0]", "[-0,1e400,-0]"},
        {R"("12345678901234567890123")", R"("12345678901234567890123")"},
        {R"("a\"b\u00e9")", R"("a\"bé")"},
        {R"("")", R"("")"},
        {"null", "null"},
        {R"([123456789012345678901234, {"k" : 0.30000000000000004441}])",
         R"([123456789012345678901234,{"k":0.30000000000000004441}])"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // The id is spliced in as raw JSON, so the message holds exactly the spelling of the case.
        const std::string body = R"({"jsonrpc":"2.0","id":)" + c.id + R"(,"method":"ping"})";
        EXPECT_EQ(post_mcp(port(), body).body, result_reply(c.shown, "{}"));
        EXPECT_EQ(dispatch(body), result_reply(c.shown, "{}"));
        // An unknown method takes the error path, which has to write the id just as faithfully as
        // the result path.
        const std::string unknown = R"({"id":)" + c.id + R"(,"method":"nope"})";
        EXPECT_EQ(post_mcp(port(), unknown).body, error_reply(c.shown, -32601, "method not found"));
    }
}

TEST_F(McpEndpointTest, ABodyOverTheCapIsUnreadable) {
    // The padding alone fills the cap, so the whole message is 33 bytes over it. It is valid JSON
    // with a known method, which leaves the size as the only ground for refusing it.
    const std::string body =
        R"({"id":1,"method":"ping","pad":")" + std::string(control_server::kMaxMcpBody, 'x') + R"("})";
    const McpReply reply = post_mcp(port(), body);
    // The same answer as for bytes that are not UTF-8; a body that parses badly gets 200 and a
    // JSON-RPC error instead.
    EXPECT_EQ(reply.status, 400u);
    EXPECT_EQ(reply.body, R"({"error":"unreadable body"})");
    // The server still answers afterwards.
    EXPECT_EQ(post_mcp(port(), R"({"id":1,"method":"ping"})").body, result_reply("1", "{}"));
}

// Needs neither server nor store. The comparison is on text, so member order, spacing and the
// unescaped Chinese descriptions all count, and a changed definition has to be changed here too.
TEST(McpToolList, IsTheFixedDefinitionsByteForByte) {
    const auto reply = dispatch(R"({"id":1,"method":"tools/list"})");
    ASSERT_TRUE(reply);
    EXPECT_EQ(
        *reply,
        R"({"jsonrpc":"2.0","id":1,"result":{"tools":[)"
        R"({"name":"search_meetings","description":"搜索本机的 Halvet 会议记录。query 支持组合条件（全部同时满足）：普通关键词匹配标题/摘要/转写全文，#标签 按标签过滤，@人名 按参会人过滤（匹配命名过的参会者，不含仅被提到的人）。留空则返回最近的会议。",)"
        R"("inputSchema":{"type":"object","properties":{)"
        R"("query":{"type":"string","description":"组合查询，如 \"@张三 #定价 报价\"；可留空"},)"
        R"("limit":{"type":"integer","description":"最多返回条数（默认 20，上限 50）"}}}},)"
        R"({"name":"get_meeting_summary","description":"获取一场会议的元信息与 AI 提取产物：标题/时间/参会人/标签、TL;DR、要点、待办、决定、关键引语、章节等。id 来自 search_meetings。",)"
        R"("inputSchema":{"type":"object","properties":{"id":{"type":"string","description":"会议 id"}},"required":["id"]}},)"
        R"({"name":"get_meeting_transcript","description":"获取一场会议的逐句转写（带说话人与时间戳）。segmentation 选原文(source)或译文(translation)。长转写会按 max_chars 截断。",)"
        R"("inputSchema":{"type":"object","properties":{"id":{"type":"string","description":"会议 id"},)"
        R"("segmentation":{"type":"string","enum":["source","translation"],"description":"原文或译文时间线（默认 source）"},)"
        R"("max_chars":{"type":"integer","description":"转写最大字符数（默认 50000，上限 200000）"}},"required":["id"]}}]}})");
}

TEST(McpParticipants, PersonNamesReplaceSpeakerNamesAndEachNameCountsOnce) {
    // Traced for meeting 7: Ann stays; Anna is linked to person 1, becomes Ann and is dropped as a
    // repeat; the first Bo becomes Bo Renamed; the second has no link and stays Bo; Cy's person 99
    // is not in the list, so the speaker's own name is used. First appearance sets the order.
    const mcp_server::NamedSpeakers named = {
        {"7", {{"Ann", std::nullopt}, {"Anna", 1}, {"Bo", 2}, {"Bo", std::nullopt}, {"Cy", 99}}},
        {"8", {{"Other", std::nullopt}}}};
    const mcp_server::PersonNames persons = {{1, "Ann"}, {2, "Bo Renamed"}};
    EXPECT_EQ(mcp_server::participant_names("7", named, persons),
              (std::vector<std::string>{"Ann", "Bo Renamed", "Bo", "Cy"}));
    // A meeting without an entry has no participants, which is not an error.
    EXPECT_TRUE(mcp_server::participant_names("9", named, persons).empty());
}

// ---- The tools over a real meeting database

struct SeedSpeaker {
    // The speaker label that turns refer to. add() derives the speaker id from it, so key A is
    // stored with "sid-A".
    std::string key;
    std::string name;
    // A row id in `persons`; the fixture creates only person 1.
    std::optional<std::int64_t> person;
};

struct SeedMeeting {
    std::string title;
    // Decides the order of search results, highest first.
    std::int64_t created_at = 0;
    std::vector<PersistedTag> tags;
    std::vector<SeedSpeaker> speakers;
    // The two timelines are stored apart and may hold different numbers of turns.
    std::vector<Turn> source;
    std::vector<Turn> translation;
    SessionProducts products;
    // Older meetings name turns by their stored speaker keys alone.
    SessionSpeakerAuthorityKind authority = SessionSpeakerAuthorityKind::SpeakerSpans;
};

// Calls the tools without a server, on meetings that add() writes through the store's own
// functions.
class McpToolsTest : public test::StoreTest {
protected:
    void SetUp() override {
        test::StoreTest::SetUp();
        auto c = conn();
        // Named differently from the speaker "Anna" that the tests link to it, so a result shows
        // whether the person's name or the speaker's own was used.
        exec(c, "INSERT INTO persons (id, name, created_at, updated_at) VALUES (1, 'Maja Berg', 0, 0);");
    }

    // Stores one meeting and returns its id as decimal text, the form the tools take. Date, times
    // and duration are the same for each meeting, so only `created_at` orders them.
    std::string add(const SeedMeeting& m) {
        PersistedSession record;
        record.title = m.title;
        record.date = "2026-12-14";
        record.start = "09:00";
        record.end = "09:45";
        record.duration_min = 45;
        record.products = m.products;
        record.speaker_authority = m.authority;
        auto row = db::insert_session(record, m.created_at);
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. After a failed insert the id is "0" and the writes below still run.
        EXPECT_TRUE(row.has_value()) << row.error();
        const std::string id = std::to_string(row.value_or(0));
        // Turns first: writing the tags and speakers rebuilds the stored search text from them.
        if (!m.source.empty() || !m.translation.empty()) {
            auto c = conn();
            // Both sets are passed even if only one has turns; the other goes in empty.
            const std::array<db::TurnSet, 2> sets = {db::TurnSet{SegmentationMode::Translation, m.translation},
                                                     db::TurnSet{SegmentationMode::Source, m.source}};
            auto turns = db::replace_turn_sets_on(c, id, sets, m.created_at);
            EXPECT_TRUE(turns.has_value()) << turns.error();
        }
        if (!m.tags.empty()) {
            auto tagged = db::save_session_tags(id, m.tags);
            EXPECT_TRUE(tagged.has_value()) << tagged.error();
        }
        // The filler meetings leave here with nothing stored beyond their session row.
        if (m.speakers.empty()) {
            return id;
        }
        std::vector<PersistedSpeaker> speakers;
        for (const SeedSpeaker& s : m.speakers) {
            // The timeline test names its speakers by this "sid-" form, so changing the prefix
            // would break the match there.
            speakers.push_back(
                {.sid = "sid-" + s.key, .key = s.key, .name = s.name, .role = "peer", .person_id = s.person});
        }
        auto saved = db::save_speakers(id, speakers);
        EXPECT_TRUE(saved.has_value()) << saved.error();
        return id;
    }

    // 52 meetings without speakers, then the named ones, newest last.
    void seed_search() {
        // Created at 1001 to 1052, all before the two named meetings. With those the store holds
        // 54, more than the highest limit of 50, so the cap really cuts something off.
        for (int i = 1; i <= 52; ++i) {
            add({.title = fmt::format("Filler {}", i), .created_at = 1000 + i});
        }
        m_pricing = add({.title = "Pricing review",
                         .created_at = 2000,
                         .tags = {{"Pricing", "manual", 1.0f}},
                         .speakers = {{"A", "Li Wei", std::nullopt}}});
        // Only speaker A counts as a participant: B is the user, C's name equals its label and D
        // has the automatic name. "Quarterly" stands in the translated text and not in the title,
        // so a match on it has to come from the stored transcript text.
        m_budget = add({.title = "Budget sync",
                        .created_at = 2001,
                        .tags = {{"Finance", "manual", 1.0f}},
                        .speakers = {{"A", "Anna", 1},
                                     {"B", "我", std::nullopt},
                                     {"C", "C", std::nullopt},
                                     {"D", "发言人 D", std::nullopt}},
                        .translation = {Turn{.seq = 0,
                                             .speaker = "A",
                                             .start_sec = 5,
                                             .source_text = "季度数字",
                                             .target_text = "The Quarterly numbers"}}});
    }

    // Keeps the order of the reply, so a comparison checks the ranking as well as the set.
    static std::vector<std::string> titles(const json::Value& result) {
        std::vector<std::string> out;
        for (const json::Value& meeting : result["meetings"]) {
            out.push_back(meeting["title"].get<std::string>());
        }
        return out;
    }

    std::string m_pricing;
    std::string m_budget;
};

TEST_F(McpToolsTest, SearchFiltersByTagPersonAndTextAndHonoursTheLimit) {
    seed_search();
    std::vector<std::string> newest;
    // The expected order by creation time: 2001, 2000, then the fillers from 1052 down to 1001.
    newest.push_back("Budget sync");
    newest.push_back("Pricing review");
    for (int i = 52; i >= 1; --i) {
        newest.push_back(fmt::format("Filler {}", i));
    }
    // `n` must not exceed the 54 names in `newest`; nothing checks it.
    auto first = [&](std::size_t n) { return std::vector<std::string>(newest.begin(), newest.begin() + n); };

    struct Case {
        const char* name;
        json::Value arguments;
        std::vector<std::string> titles;
    };
    // Only a whole number written without point or exponent counts as a limit: 5.0, 5e0, "5" and
    // -3 all give the default of 20. 100 is lowered to 50 and 0 is raised to 1. In a query, #word
    // filters by tag and @word by participant, other words search the text, and a lone sign is
    // ignored. Case does not matter, part of a name is enough, and all conditions must hold.
    const std::vector<Case> cases = {
        {"no arguments", json::Value::object(), first(20)},
        {"empty query", json::parse(R"({"query":""})").value(), first(20)},
        {"limit 5", json::parse(R"({"limit":5})").value(), first(5)},
        {"limit 100 counts as 50", json::parse(R"({"limit":100})").value(), first(50)},
        {"limit beyond 64 bits", json::parse(R"({"limit":18446744073709551616})").value(), first(20)},
        {"negative limit", json::parse(R"({"limit":-3})").value(), first(20)},
        {"fractional limit", json::parse(R"({"limit":2.5})").value(), first(20)},
        {"limit with exponent", json::parse(R"({"limit":5e0})").value(), first(20)},
        {"limit 5.0", json::parse(R"({"limit":5.0})").value(), first(20)},
        {"limit as a string", json::parse(R"({"limit":"5"})").value(), first(20)},
        {"limit 0 keeps the newest match", json::parse(R"({"limit":0})").value(), first(1)},
        {"limit 0 with a filter", json::parse(R"({"limit":0,"query":"#pri"})").value(), {"Pricing review"}},
        {"a lone # and @", json::parse(R"({"query":"# @"})").value(), first(20)},
        {"tag substring in any case", json::parse(R"({"query":"#pri"})").value(), {"Pricing review"}},
        {"person substring", json::parse(R"({"query":"@li"})").value(), {"Pricing review"}},
        {"speaker's own name of a linked person", json::parse(R"({"query":"@anna"})").value(), {"Budget sync"}},
        {"linked person's current name", json::parse(R"({"query":"@MAJA"})").value(), {"Budget sync"}},
        {"the user is no participant", json::parse(R"({"query":"@我"})").value(), {}},
        {"a name equal to its label", json::parse(R"({"query":"@c"})").value(), {}},
        {"the automatic name", json::parse(R"({"query":"@发言人"})").value(), {}},
        {"term in the title", json::parse(R"({"query":"PRICING"})").value(), {"Pricing review"}},
        {"term in the stored transcript text", json::parse(R"({"query":"quarterly"})").value(), {"Budget sync"}},
        {"every condition must hold", json::parse(R"({"query":"#pri @anna"})").value(), {}},
        {"all three kinds together", json::parse(R"({"query":"#fin @maja quarterly"})").value(), {"Budget sync"}},
        {"query not a string", json::parse(R"({"query":7,"limit":2})").value(), first(2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = mcp_server::search_meetings(c.arguments);
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(titles(*result), c.titles);
        // `total` is the number of meetings returned, not the number that matched: with a limit of
        // 5 it is 5, although 54 meetings match.
        EXPECT_EQ((*result)["total"], c.titles.size());
    }

    // Found by the speaker's own name Anna, yet listed under the linked person's name Maja Berg.
    // The three speakers who do not count are absent from the list too.
    auto budget = mcp_server::search_meetings(json::parse(R"({"query":"@anna"})").value());
    ASSERT_TRUE(budget) << budget.error();
    EXPECT_EQ(json::write_compact(*budget),
              fmt::format(R"({{"total":1,"meetings":[{{"id":"{}","title":"Budget sync","date":"2026-12-14",)"
                          R"("start":"09:00","end":"09:45","duration_min":45,"tags":["Finance"],)"
                          R"("participants":["Maja Berg"]}}]}})",
                          m_budget));
}

TEST_F(McpToolsTest, SummaryIsTheMeetingAndItsProducts) {
    SessionProducts products;
    products.title = "Budget";
    products.tldr = {"Costs down"};
    products.tags = {"Finance"};
    // Confidence is a float that is widened to a double when written: 0.1f shows up as
    // 0.10000000149011612, while 0.75 is exact in binary and stays short.
    products.tag_matches = {{"Finance", true, 0.1f}, {"Odd", false, 0.75f}};
    products.next_steps = {"Send the sheet"};
    products.chapters = {{"Intro", 0}};
    products.actions = {{"Write plan", "Anna", "Friday", false}};
    products.decisions = {{"Cut travel", "Li"}};
    products.quotes = {{"A", 62, "原话", "Quote", true}};
    // The four lists are people, organisations, places and numbers. Places is left empty and must
    // still appear as an empty list.
    products.entities = {{"Anna"}, {"Halvet"}, {}, {"12%"}};
    // The meeting's own title and tags differ from those in `products`, so the summary cannot mix
    // the two up unnoticed.
    const std::string id = add({.title = "Budget sync",
                                .created_at = 10,
                                .tags = {{"Finance", "manual", 1.0f}, {"Q3", "manual", 1.0f}},
                                .speakers = {{"A", "Anna", 1}, {"B", "Bo", std::nullopt}},
                                .products = products});
    // With a second, newer meeting in the store, the id has to select the right one.
    add({.title = "Empty", .created_at = 11});

    // Compared as text, so the two-space indentation and the member order are part of what is
    // checked. `{ID}` stands for the id, which differs by how it was asked for.
    const std::string golden = R"({
  "id": "{ID}",
  "title": "Budget sync",
  "date": "2026-12-14",
  "start": "09:00",
  "end": "09:45",
  "duration_min": 45,
  "tags": [
    "Finance",
    "Q3"
  ],
  "participants": [
    "Maja Berg",
    "Bo"
  ],
  "products": {
    "title": "Budget",
    "tldr": [
      "Costs down"
    ],
    "tags": [
      "Finance"
    ],
    "tag_matches": [
      {
        "name": "Finance",
        "existing": true,
        "confidence": 0.10000000149011612
      },
      {
        "name": "Odd",
        "existing": false,
        "confidence": 0.75
      }
    ],
    "next_steps": [
      "Send the sheet"
    ],
    "chapters": [
      {
        "title": "Intro",
        "from_sec": 0
      }
    ],
    "actions": [
      {
        "text": "Write plan",
        "who": "Anna",
        "due": "Friday",
        "done": false
      }
    ],
    "decisions": [
      {
        "text": "Cut travel",
        "who": "Li"
      }
    ],
    "quotes": [
      {
        "speaker": "A",
        "sec": 62,
        "source": "原话",
        "target": "Quote",
        "key": true
      }
    ],
    "entities": {
      "people": [
        "Anna"
      ],
      "orgs": [
        "Halvet"
      ],
      "places": [],
      "numbers": [
        "12%"
      ]
    }
  }
})";
    auto with_id = [&](std::string shown) {
        std::string text = golden;
        // Replaces the four characters of the placeholder, which occurs once in the text.
        text.replace(text.find("{ID}"), 4, shown);
        return text;
    };
    // Through the endpoint: the tool's text is the indented JSON.
    auto reply = dispatch(
        json::write_compact(json::Value{{"id", 1},
                                        {"method", "tools/call"},
                                        {"params", {{"name", "get_meeting_summary"}, {"arguments", {{"id", id}}}}}}));
    ASSERT_TRUE(reply);
    auto parsed = json::parse(*reply);
    ASSERT_TRUE(parsed) << parsed.error();
    // Parsing the reply undoes one level of escaping, which leaves the indented JSON itself.
    EXPECT_EQ((*parsed)["result"]["content"][0]["text"], with_id(id));
    // A successful call leaves the member out instead of sending false.
    EXPECT_FALSE((*parsed)["result"].contains("isError"));

    // Zero-padded and signed ids name the same meeting; the id comes back as sent.
    for (const std::string& shown : {"0" + id, "+" + id}) {
        // For a meeting with id 7 the two spellings are "07" and "+7". The lookup reads the
        // number, while the reply repeats the text.
        auto summary = mcp_server::get_meeting_summary(json::Value{{"id", shown}});
        ASSERT_TRUE(summary) << summary.error();
        EXPECT_EQ(json::write_pretty(*summary), with_id(shown));
    }

    struct Failure {
        const char* name;
        json::Value arguments;
        std::string text;
    };
    // An id that is not a string counts as missing, even if it is a number. Text that is no number
    // gets the same answer as a number no meeting has, with the text repeated as sent.
    const std::vector<Failure> failures = {
        {"id as a number", json::parse(R"({"id":42})").value(), "missing required argument: id"},
        {"no id", json::Value::object(), "missing required argument: id"},
        {"arguments not an object", json::Value::array({"1"}), "missing required argument: id"},
        {"id that is no number", json::Value{{"id", "abc"}}, "meeting abc not found"},
        {"id of no meeting", json::Value{{"id", "999"}}, "meeting 999 not found"},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.name);
        // Both tools that take an id must refuse it in the same words.
        for (std::string_view tool : {mcp_server::kGetMeetingSummary, mcp_server::kGetMeetingTranscript}) {
            auto result = mcp_server::call_tool(tool, f.arguments);
            // The message is built only when the assertion fails, which is when `result` holds a
            // value to print.
            ASSERT_FALSE(result) << json::write_compact(*result);
            EXPECT_EQ(result.error(), f.text);
        }
    }
}

TEST_F(McpToolsTest, TranscriptLinesFollowTheTimelineAndTheByteBudget) {
    // The third turn has no source text, so it gives no line in the source transcript but still
    // counts as a turn: four turns, three lines. There is no fallback from source to translation.
    const std::vector<Turn> source = {
        Turn{.seq = 0, .speaker = "A", .start_sec = 5, .source_text = "你好世界", .target_text = "Hello world"},
        Turn{.seq = 1, .speaker = "B", .start_sec = 3725, .source_text = "第二句", .target_text = ""},
        Turn{.seq = 2, .speaker = "A", .start_sec = 3790, .source_text = "", .target_text = "only translated"},
        Turn{.seq = 3, .speaker = "C", .start_sec = 3800, .source_text = "好", .target_text = "Fine"},
    };
    // The second turn has no translation, so its source text is shown instead. This timeline has
    // two turns, which is the count the translation case expects.
    const std::vector<Turn> translation = {
        Turn{.seq = 0, .speaker = "A", .start_sec = 5, .source_text = "你好", .target_text = "Hello"},
        Turn{.seq = 1, .speaker = "B", .start_sec = 3725, .source_text = "第二句", .target_text = ""},
    };
    const std::string id =
        add({.title = "Transcript",
             .created_at = 10,
             .speakers = {{"A", "Li Wei", std::nullopt}, {"B", "发言人 B", std::nullopt}, {"C", "Anna", 1}},
             .source = source,
             .translation = translation,
             .authority = SessionSpeakerAuthorityKind::LegacyCompatible});
    // One turn without any text: a count of 1 with an empty transcript.
    const std::string silent = add({.title = "Silent",
                                    .created_at = 11,
                                    .source = {Turn{.seq = 0, .speaker = "A", .start_sec = 1}},
                                    .translation = {}});

    // A meeting without speaker spans names each turn by its stored key, marked as such.
    const std::string mark = speakers::localized_speaker_consumer_labels().legacy_suffix;
    // Minutes are not carried into hours: 3725 seconds is 62:05 and 3800 seconds is 63:20. Speaker
    // C is linked to person 1 and so appears as Maja Berg.
    const std::string line1 = "[00:05] Li Wei" + mark + ": 你好世界\n";
    const std::string line2 = "[62:05] 发言人 B" + mark + ": 第二句\n";
    const std::string line3 = "[63:20] Maja Berg" + mark + ": 好\n";
    const std::string full = line1 + line2 + line3;

    struct Case {
        const char* name;
        json::Value arguments;
        std::string segmentation;
        std::uint64_t turns;
        bool truncated;
        std::string transcript;
    };
    // Lines are kept whole or dropped whole, and the closing line break counts towards the budget.
    // The first line's four Chinese characters take 12 bytes, so without the suffix the line is 29
    // bytes long, not 21. `truncated` tells whether text was left out, so a zero budget is not a
    // cut when there is no text. Only the exact lower-case "translation" selects the translated
    // timeline; any other string is repeated in the reply but reads the source.
    const std::vector<Case> cases = {
        {"source by default", json::Value{{"id", id}}, "source", 4, false, full},
        {"segmentation not a string", json::Value{{"id", id}, {"segmentation", 1}}, "source", 4, false, full},
        {"capital T selects the source", json::Value{{"id", id}, {"segmentation", "Translation"}}, "Translation", 4,
         false, full},
        {"translation falls back to the source text", json::Value{{"id", id}, {"segmentation", "translation"}},
         "translation", 2, false, "[00:05] Li Wei" + mark + ": Hello\n" + line2},
        {"budget exactly the whole text", json::Value{{"id", id}, {"max_chars", full.size()}}, "source", 4, false,
         full},
        {"one byte short of the last line", json::Value{{"id", id}, {"max_chars", full.size() - 1}}, "source", 4, true,
         line1 + line2},
        // The budget counts bytes, not characters: each CJK character takes three.
        {"one byte short of the first line", json::Value{{"id", id}, {"max_chars", line1.size() - 1}}, "source", 4,
         true, ""},
        {"zero budget with text", json::Value{{"id", id}, {"max_chars", 0}}, "source", 4, true, ""},
        {"zero budget without text", json::Value{{"id", silent}, {"max_chars", 0}}, "source", 1, false, ""},
        {"unusable budget gives the default", json::parse(fmt::format(R"({{"id":"{}","max_chars":1.0}})", id)).value(),
         "source", 4, false, full},
        {"zero-padded id", json::Value{{"id", "00" + id}}, "source", 4, false, full},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = mcp_server::call_tool(mcp_server::kGetMeetingTranscript, c.arguments);
        ASSERT_TRUE(result) << result.error();
        // The id is repeated as sent, so the padded form comes back with its zeros.
        EXPECT_EQ((*result)["id"], c.arguments["id"]);
        EXPECT_EQ((*result)["segmentation"], c.segmentation);
        // Counts the turns of the whole timeline, including those the budget cut off.
        EXPECT_EQ((*result)["turns"], c.turns);
        EXPECT_EQ((*result)["truncated"], c.truncated);
        EXPECT_EQ((*result)["transcript"], c.transcript);
    }
    // Members in their fixed order.
    auto result = mcp_server::get_meeting_transcript(json::Value{{"id", silent}});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(
        json::write_compact(*result),
        fmt::format(R"({{"id":"{}","segmentation":"source","turns":1,"truncated":false,"transcript":""}})", silent));
}

// A meeting with speaker spans: the stored timeline names each turn's speaker by cluster id, which maps to the
// speaker's label and then to the name shown (a linked person's current one), whatever key the turn row keeps.
TEST_F(McpToolsTest, TranscriptNamesSpeakersFromTheStoredTimeline) {
    // Both turn rows keep speaker B, while the timeline below gives the first one to A. A
    // transcript that went by the row's key would say Bo.
    const std::string id = add({.title = "Spans",
                                .created_at = 10,
                                .speakers = {{"A", "Anna", 1}, {"B", "Bo", std::nullopt}},
                                .source = {Turn{.seq = 0, .speaker = "B", .start_sec = 0, .source_text = "开始"},
                                           Turn{.seq = 1, .speaker = "B", .start_sec = 1, .source_text = "一起说"}}});
    // Timeline positions are thousandths of the seconds used by the turns: the turn starting at
    // second 1 belongs to 1000 to 2000.
    SpeakerTimelineRevision revision{1, {0, 2000}, "final-session-reconciliation/v1/system/source_audio/run-1", {}};
    // The first span has one speaker and the second has two at once. Both name "sid-A" as the main
    // speaker, so only the list of speakers tells the overlap apart.
    revision.spans = {{{0, 1000}, {"sid-A"}, "sid-A", 0.9f, EvidenceQuality::Clean},
                      {{1000, 2000}, {"sid-A", "sid-B"}, "sid-A", 0.9f, EvidenceQuality::Mixed}};
    SpeakerTimelineSnapshot timeline{{std::move(revision)}, {}};
    // Ties each source turn, by timeline and sequence number, to the stretch of time whose spans
    // name its speaker.
    timeline.transcript_associations = {{{TranscriptSegmentation::Source, 0}, {0, 1000}},
                                        {{TranscriptSegmentation::Source, 1}, {1000, 2000}}};
    {
        // Held in a block of its own, so the connection is given up before the tool reads the
        // store.
        auto c = conn();
        auto saved = db::save_speaker_timeline_on(c, id, timeline);
        ASSERT_TRUE(saved.has_value()) << saved.error();
    }

    auto result = mcp_server::get_meeting_transcript(json::Value{{"id", id}});
    ASSERT_TRUE(result) << result.error();
    const std::string overlap = speakers::localized_speaker_consumer_labels().overlap;
    // The first turn goes from "sid-A" to label A, then to person 1 and the name Maja Berg. The
    // second shows the overlap label in place of any name. Neither line has the suffix for stored
    // keys, because the names come from spans.
    EXPECT_EQ((*result)["transcript"], "[00:00] Maja Berg: 开始\n[00:01] " + overlap + ": 一起说\n");
}

}  // namespace
}  // namespace halvet
