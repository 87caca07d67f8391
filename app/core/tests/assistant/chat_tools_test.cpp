// The assistant's tool definitions (exact bytes, in every back-end's wire form) and the readers of tool calls.
#include "app/core/assistant/chat_tools.h"

#include "app/core/llm/chat_backend.h"
#include "app/core/llm/responses_backend.h"
#include "app/core/llm/sorvi_cloud_backend.h"
#include "base/json/json.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvet::assistant {
namespace {

using T = MeetingTool;

// Pins the tool definitions offered to the model and the reading of the calls it sends back. The
// definitions are flattened to name and compact JSON, compared byte for byte, and then looked for
// in the request bodies of three back-ends. The parsing tests run tables of argument texts through
// the four readers, for one meeting and across meetings, and compare either the typed result or
// the full error text. The readers are looser than the definitions in places, such as arrays in
// place of objects, and the tables record where.
std::string parameters_of(const std::vector<llm::ToolDef>& tools) {
    std::string out;
    for (const llm::ToolDef& tool : tools) {
        out += tool.name + "=" + json::write_compact(tool.parameters) + "\n";
    }
    return out;
}

TEST(ChatToolSchemas, MeetingToolsHaveTheirExactParametersInOrder) {
    // One raw string holds a line per tool, so the order of the tools, the order of keys within
    // each object and the required lists are all fixed at once. Adding, moving or renaming a tool
    // or field has to be repeated here.
    EXPECT_EQ(parameters_of(tool_schemas()),
              R"(read_summary={"type":"object","properties":{}}
set_title={"type":"object","properties":{"title":{"type":"string"}},"required":["title"]}
write_tldr={"type":"object","properties":{"lines":{"type":"array","items":{"type":"string"}}},"required":["lines"]}
write_actions={"type":"object","properties":{"actions":{"type":"array","items":{"type":"object","properties":{"text":{"type":"string"},"who":{"type":"string"},"due":{"type":"string"},"done":{"type":"boolean"}},"required":["text"]}}},"required":["actions"]}
write_decisions={"type":"object","properties":{"decisions":{"type":"array","items":{"type":"object","properties":{"text":{"type":"string"},"who":{"type":"string"}},"required":["text"]}}},"required":["decisions"]}
write_tags={"type":"object","properties":{"tags":{"type":"array","items":{"type":"string"}}},"required":["tags"]}
write_next_steps={"type":"object","properties":{"steps":{"type":"array","items":{"type":"string"}}},"required":["steps"]}
write_speakers={"type":"object","properties":{"speakers":{"type":"array","items":{"type":"object","properties":{"key":{"type":"string"},"name":{"type":"string"},"talk_pct":{"type":"number"}},"required":["key","name"]}}},"required":["speakers"]}
cite_turns={"type":"object","properties":{"seqs":{"type":"array","items":{"type":"integer"}}},"required":["seqs"]}
)");
    const auto tools = tool_schemas();
    // The indexes follow the order pinned above: 0 is read_summary, 1 set_title, 3 write_actions,
    // 4 write_decisions and 8 cite_turns.
    EXPECT_EQ(tools[0].description,
              "读取本场会议当前的可编辑摘要（标题 / TL;DR / 待办 / 决定 / 标签 / 下一步 / 说话人），返回 "
              "JSON。改写任一类内容前——尤其只想增删改其中一条时——先用本工具拿到当前全部内容，再整体写回。");
    EXPECT_EQ(tools[1].description, "重写本场会议的标题。");
    EXPECT_EQ(tools[8].description, "引用支撑你回答的转录轮次序号（用于在记录中跳转高亮）。");
    EXPECT_TRUE(tools[3].description.starts_with("全量重写待办事项列表（覆盖现有全部）。"));
    // The description names the entry fields as the parameters do, so renaming a field means
    // changing both.
    EXPECT_NE(tools[3].description.find("text、who(负责人,可空)、due(时限,可空)、done(是否完成)"), std::string::npos);
    EXPECT_TRUE(tools[4].description.ends_with("修改后整体写回。"));
}

TEST(ChatToolSchemas, GlobalToolsHaveTheirExactParametersAndDescriptionSizes) {
    const auto tools = global_tool_schemas();
    EXPECT_EQ(
        parameters_of(tools),
        R"(search_meetings={"type":"object","properties":{"query":{"type":"string","description":"检索词"},"date_from":{"type":"string","description":"起始日期 YYYY-MM-DD（含）"},"date_to":{"type":"string","description":"结束日期 YYYY-MM-DD（含）"}},"required":["query"]}
read_meeting={"type":"object","properties":{"session_id":{"type":"string"},"part":{"type":"string","enum":["summary","transcript"]}},"required":["session_id","part"]}
cite_turns={"type":"object","properties":{"citations":{"type":"array","items":{"type":"object","properties":{"session_id":{"type":"string"},"seqs":{"type":"array","items":{"type":"integer"}}},"required":["session_id","seqs"]}}},"required":["citations"]}
)");
    ASSERT_EQ(tools.size(), 3u);
    // These sizes are in UTF-8 bytes, not characters, and most Chinese characters take three
    // bytes. Adding a single one to a description therefore moves its size by three.
    EXPECT_EQ(tools[0].description.size(), 249u);
    EXPECT_EQ(tools[1].description.size(), 236u);
    EXPECT_EQ(tools[2].description.size(), 167u);
    // The description shows the model the nested shape that the cross-meeting citation reader
    // expects.
    EXPECT_NE(tools[2].description.find(R"( {"citations":[{"session_id":"…","seqs":[…]}]}，seq)"), std::string::npos);
}

// Every back-end writes each definition in its own form with the same bytes, on every call.
TEST(ChatToolSchemas, EachBackEndCarriesTheDefinitionsUnchanged) {
    // Iterates over the two functions themselves, so that each can be called several times and its
    // results compared.
    for (const auto& make : {tool_schemas, global_tool_schemas}) {
        llm::LLMRequest request;
        request.tools = make();
        EXPECT_EQ(request.tools, make());
        const std::string responses = llm::responses_request_body("m", request);
        const std::string chat = llm::chat_request_body("m", request);
        const std::string cloud = llm::sorvi_request_body(request);
        for (const llm::ToolDef& tool : request.tools) {
            // Builds the part common to all three forms: name, description and parameters, in this
            // order. Writing the strings as JSON adds their quotes and escapes, so the fragment
            // can be searched for as raw bytes.
            const std::string inner =
                fmt::format(R"("name":{},"description":{},"parameters":{})", json::write_compact(tool.name),
                            json::write_compact(tool.description), json::write_compact(tool.parameters));
            // The forms differ only in the wrapping: here the type stands beside the name, the
            // chat form nests the definition under "function", and the cloud form has the bare
            // object without a type.
            EXPECT_NE(responses.find(R"({"type":"function",)" + inner + "}"), std::string::npos) << tool.name;
            EXPECT_NE(chat.find(R"({"type":"function","function":{)" + inner + "}}"), std::string::npos) << tool.name;
            EXPECT_NE(cloud.find("{" + inner + "}"), std::string::npos) << tool.name;
        }
        // Builds the whole body again from fresh definitions; equal bytes mean that nothing varies
        // from one call to the next, such as the order of keys.
        EXPECT_EQ(responses, llm::responses_request_body("m", llm::LLMRequest{.tools = make()}));
    }
}

// One row of the table below. An empty expected value means that the call must fail, and only then
// is the error compared; the name labels the row in a failure message.
struct ParseCase {
    const char* name;
    const char* tool;
    const char* arguments;
    std::optional<MeetingTool> expected;
    const char* error = "";
};

TEST(ChatToolParsing, MeetingToolCalls) {
    // An absent key takes its default, but an explicit null is an error, and unknown keys are
    // skipped. An array is read as the fields by position. Error columns count from 1 and point at
    // the end of the offending part: in {"title":null} the null fills columns 10 to 13, so column
    // 13 is reported. For a repeated key it is the end of the second key, and for empty text
    // column 0. Tool names must match exactly, including case and blanks.
    const std::vector<ParseCase> cases = {
        {"read_summary ignores empty arguments", "read_summary", "", T{T::ReadSummary{}}},
        {"read_summary ignores broken arguments", "read_summary", "not json", T{T::ReadSummary{}}},
        {"empty object takes defaults", "set_title", "{}", T{T::SetTitle{""}}},
        {"null title", "set_title", R"({"title":null})", std::nullopt,
         "bad arguments for tool: invalid type: null, expected a string at line 1 column 13"},
        {"misspelt key is skipped", "write_tldr", R"({"line":["a"]})", T{T::WriteTldr{}}},
        {"array of one array", "write_tags", R"([["x","y"]])", T{T::WriteTags{{"x", "y"}}}},
        {"one null who fails all", "write_actions", R"({"actions":[{"text":"a"},{"text":"b","who":null}]})",
         std::nullopt, "bad arguments for tool: invalid type: null, expected a string at line 1 column 47"},
        {"unknown entry key skipped", "write_actions", R"({"actions":[{"text":"a","owner":"b"}]})",
         T{T::WriteActions{{ActionArg{"a", "", "", false}}}}},
        {"action as an array", "write_actions", R"({"actions":[["a","Bo","Fri",true]]})",
         T{T::WriteActions{{ActionArg{"a", "Bo", "Fri", true}}}}},
        {"talk_pct integer", "write_speakers", R"({"speakers":[{"key":"A","name":"Ana","talk_pct":35}]})",
         T{T::WriteSpeakers{{SpeakerArg{"A", "Ana", 35.0f}}}}},
        {"talk_pct above 100 passes", "write_speakers", R"({"speakers":[{"key":"A","talk_pct":250}]})",
         T{T::WriteSpeakers{{SpeakerArg{"A", "", 250.0f}}}}},
        {"talk_pct as text", "write_speakers", R"({"speakers":[{"key":"A","talk_pct":"35"}]})", std::nullopt,
         "bad arguments for tool: invalid type: string \"35\", expected f32 at line 1 column 39"},
        {"duplicate field", "write_tldr", R"({"lines":[],"lines":["a"]})", std::nullopt,
         "bad arguments for tool: duplicate field `lines` at line 1 column 19"},
        {"null list is not absent", "write_next_steps", R"({"steps":null})", std::nullopt,
         "bad arguments for tool: invalid type: null, expected a sequence at line 1 column 13"},
        {"too many positional elements", "write_tags", R"([["x"],1])", std::nullopt,
         "bad arguments for tool: invalid length 2, expected struct WriteTags with 1 element at line 1 column 9"},
        {"white space around", "write_next_steps", " \t\n{\"steps\":[\"s\"]}\r\n ", T{T::WriteNextSteps{{"s"}}}},
        {"second value after", "write_next_steps", R"({"steps":[]} {})", std::nullopt,
         "bad arguments for tool: trailing characters at line 1 column 14"},
        {"a string is no object", "write_decisions", R"("x")", std::nullopt,
         "bad arguments for tool: invalid type: string \"x\", expected struct WriteDecisions at line 1 column 3"},
        {"empty text", "write_decisions", "", std::nullopt,
         "bad arguments for tool: EOF while parsing a value at line 1 column 0"},
        {"capitals", "WRITE_TAGS", "{}", std::nullopt, "unknown tool: WRITE_TAGS"},
        {"leading blank", " write_tags", "{}", std::nullopt, "unknown tool:  write_tags"},
        {"cite_turns is answered elsewhere", "cite_turns", "{}", std::nullopt, "unknown tool: cite_turns"},
        {"series tool", "read_meeting", "{}", std::nullopt, "unknown tool: read_meeting"},
    };
    for (const ParseCase& c : cases) {
        auto parsed = parse_tool(c.tool, c.arguments);
        if (c.expected) {
            // Stops the test before the result is read, since a failed parse holds no value; the
            // error goes into the message.
            ASSERT_TRUE(parsed) << c.name << ": " << parsed.error();
            EXPECT_EQ(*parsed, *c.expected) << c.name;
        } else {
            ASSERT_FALSE(parsed) << c.name;
            // The whole text is compared, so the wording and the position are both part of what
            // the reader promises.
            EXPECT_EQ(parsed.error(), c.error) << c.name;
        }
    }
}

TEST(ChatToolParsing, CitedTurnNumbers) {
    using Seqs = std::vector<std::uint32_t>;
    // This reader reports no errors: one bad entry empties the whole list, so [4,"2"] gives
    // nothing and not 4. Order and repeats are kept. A number must be written as an integer, which
    // rules out 3.0, and must fit 32 unsigned bits: 4294967295 is the largest accepted and
    // 4294967296 is refused.
    const std::vector<std::pair<const char*, Seqs>> cases = {
        {R"({"seqs":[4,2,4]})", {4, 2, 4}},
        {R"({"seqs":[4,"2"]})", {}},
        {R"({"seqs":[1.5]})", {}},
        {R"({"seqs":[3.0]})", {}},
        {R"({"seqs":[-1]})", {}},
        {R"({"seqs":[4294967296]})", {}},
        {R"({"seqs":[4294967295]})", {4294967295u}},
        {"{}", {}},
        {"[[7]]", {7}},
        {"nonsense", {}},
    };
    for (const auto& [arguments, expected] : cases) {
        EXPECT_EQ(parse_cite_turns(arguments), expected) << arguments;
    }
}

TEST(ChatToolParsing, SeriesToolCalls) {
    using G = GlobalTool;
    // Has no name field, unlike the meeting table; the argument text itself labels a failing row.
    struct Case {
        const char* tool;
        const char* arguments;
        std::optional<GlobalTool> expected;
        const char* error = "";
    };
    // Here a missing query or part is an error and not a default, and the messages carry no "bad
    // arguments for tool" prefix. A date that is absent or null stays unset, so ["q"] is enough
    // for a search, while read_meeting needs both of its elements. Blanks in values are kept, as
    // in " Q " and " 12". The part is matched by case, so "Summary" is unknown. cite_turns is
    // refused because it has a reader of its own.
    const std::vector<Case> cases = {
        {"search_meetings", R"({"query":"预算"})", G{G::SearchMeetings{"预算", std::nullopt, std::nullopt}}},
        {"search_meetings", R"({"query":" Q ","date_from":null,"date_to":"2025-03-04"})",
         G{G::SearchMeetings{" Q ", std::nullopt, "2025-03-04"}}},
        {"search_meetings", R"(["q"])", G{G::SearchMeetings{"q", std::nullopt, std::nullopt}}},
        {"search_meetings", "{}", std::nullopt, "missing field `query` at line 1 column 2"},
        {"search_meetings", "[]", std::nullopt,
         "invalid length 0, expected struct A with 3 elements at line 1 column 2"},
        {"search_meetings", R"({"query":5})", std::nullopt,
         "invalid type: integer `5`, expected a string at line 1 column 10"},
        {"search_meetings", "7", std::nullopt, "invalid type: integer `7`, expected struct A at line 1 column 1"},
        {"search_meetings", R"({"query":"a","date_to":3})", std::nullopt,
         "invalid type: integer `3`, expected a string at line 1 column 24"},
        {"read_meeting", R"(["12","transcript"])", G{G::ReadMeeting{"12", ReadPart::Transcript}}},
        {"read_meeting", R"({"part":"summary","session_id":" 12"})", G{G::ReadMeeting{" 12", ReadPart::Summary}}},
        {"read_meeting", R"({"session_id":"12","part":"Summary"})", std::nullopt, "unknown part: Summary"},
        {"read_meeting", R"({"session_id":"12"})", std::nullopt, "missing field `part` at line 1 column 19"},
        {"read_meeting", R"(["12"])", std::nullopt,
         "invalid length 1, expected struct A with 2 elements at line 1 column 6"},
        {"cite_turns", "{}", std::nullopt, "unknown tool: cite_turns"},
    };
    for (const Case& c : cases) {
        auto parsed = parse_global_tool(c.tool, c.arguments);
        if (c.expected) {
            ASSERT_TRUE(parsed) << c.arguments << ": " << parsed.error();
            EXPECT_EQ(*parsed, *c.expected) << c.arguments;
        } else {
            // A success here would have no error to read, so the test ends before the comparison.
            ASSERT_FALSE(parsed) << c.arguments;
            EXPECT_EQ(parsed.error(), c.error) << c.arguments;
        }
    }
}

TEST(ChatToolParsing, CrossMeetingCitations) {
    using Items = std::vector<Item>;
    // Three items, of which one survives: the second has an empty session id and the third has no
    // seqs, so both are dropped without an error. The first keeps its repeated 3 and its order.
    auto kept = parse_cite_turns_global(
        R"({"citations":[{"session_id":"7","seqs":[3,3,1]},{"session_id":"","seqs":[2]},{"session_id":"8"}]})");
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(*kept, (Items{{"7", {3, 3, 1}}}));

    // The same data by position: the outer array stands for the argument object, the next is the
    // citations list, and the innermost is one item with its session id and numbers.
    auto positional = parse_cite_turns_global(R"([[["9",[1]]]])");
    ASSERT_TRUE(positional) << positional.error();
    EXPECT_EQ(*positional, (Items{{"9", {1}}}));

    // An empty list is a success with nothing in it, so a caller can tell it from a failed call.
    auto none = parse_cite_turns_global(R"({"citations":[]})");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());

    // Unlike the single-meeting reader, this one returns an error, and one bad number or id fails
    // the whole call. An explicit null for seqs is an error too, although leaving seqs out merely
    // drops the item. In {"seqs":[1]} the missing citations field is reported at column 12, the
    // closing brace, because only there is it known to be absent.
    const std::vector<std::pair<const char*, const char*>> failures = {
        {R"({"seqs":[1]})", "missing field `citations` at line 1 column 12"},
        {"[]", "invalid length 0, expected struct A with 1 element at line 1 column 2"},
        {R"({"citations":[{"session_id":"7","seqs":[-1]}]})",
         "invalid value: integer `-1`, expected u32 at line 1 column 42"},
        {R"({"citations":[{"session_id":"7","seqs":[1.5]}]})",
         "invalid type: floating point `1.5`, expected u32 at line 1 column 43"},
        {R"({"citations":[{"session_id":7,"seqs":[1]}]})",
         "invalid type: integer `7`, expected a string at line 1 column 29"},
        {R"({"citations":[{"session_id":"7","seqs":null}]})",
         "invalid type: null, expected a sequence at line 1 column 43"},
        {R"({"citations":[],"citations":[]})", "duplicate field `citations` at line 1 column 27"},
    };
    for (const auto& [arguments, error] : failures) {
        auto parsed = parse_cite_turns_global(arguments);
        ASSERT_FALSE(parsed) << arguments;
        EXPECT_EQ(parsed.error(), error) << arguments;
    }
}

}  // namespace
}  // namespace halvet::assistant
