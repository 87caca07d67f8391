/*
 * Defines the tools a chat model may call, as JSON schemas, and turns the name and argument text
 * of a call into typed values. There are two sets: one edits a single meeting, the other searches
 * and reads across meetings. Each set pairs a schema builder with a parser, and citations go
 * through parsers of their own. Arguments are first read into a small record through its JSON
 * description, then moved into the matching tool alternative. Nothing here carries out a tool or
 * keeps state between calls, so a change to a tool's name or keys has to be made in both its
 * schema and its parser.
 */
#include "app/core/assistant/chat_tools.h"

#include "base/json/json.h"

#include <fmt/format.h>

#include <utility>

namespace halvet::assistant {

// ---- Argument records. Meeting tools: every key optional, arrays read by position down to none. The records of
// the series tools are named "A", which their length errors show ("expected struct A with 3 elements").

namespace {

// A record with one member still needs its own type, because the arguments arrive as an object
// such as {"title":"Weekly sync"} and not as a bare value. The list tools below follow the same
// pattern.
struct TitleArgs {
    std::string title;
};
struct LinesArgs {
    std::vector<std::string> lines;
};
struct ActionsArgs {
    std::vector<ActionArg> actions;
};
struct DecisionsArgs {
    std::vector<DecisionArg> decisions;
};
struct TagsArgs {
    std::vector<std::string> tags;
};
struct StepsArgs {
    std::vector<std::string> steps;
};
struct SpeakersArgs {
    std::vector<SpeakerArg> speakers;
};
struct SeqsArgs {
    std::vector<std::uint32_t> seqs;
};

// The dates are optionals so that a bound the model left out stays distinct from one it gave as an
// empty string.
struct SearchArgs {
    std::string query;
    std::optional<std::string> date_from;
    std::optional<std::string> date_to;
};
// The part is kept as text here, so that parse_global_tool can refuse an unknown word with a
// message of its own.
struct ReadArgs {
    std::string session_id;
    std::string part;
};
struct CiteArgs {
    std::vector<Item> citations;
};

// Marks a key that may be left out. A field described without it, such as the query of a search,
// makes the read fail when it is absent.
constexpr auto kOpt = json::optional;

}  // namespace

// Field order matters as well as the names: in the array form ["Send notes","Li"] the first
// element is read as text and the second as who, so moving a field changes what such input means.
// This overload sits outside the unnamed namespace, beside the type it describes, because
// argument-dependent lookup searches the namespace of the type.
constexpr auto json_description(json::For<ActionArg>) {
    return json::record<ActionArg>("ActionArg", json::field("text", &ActionArg::text, kOpt),
                                   json::field("who", &ActionArg::who, kOpt), json::field("due", &ActionArg::due, kOpt),
                                   json::field("done", &ActionArg::done, kOpt))
        .accept_array(0);
}

constexpr auto json_description(json::For<DecisionArg>) {
    return json::record<DecisionArg>("DecisionArg", json::field("text", &DecisionArg::text, kOpt),
                                     json::field("who", &DecisionArg::who, kOpt))
        .accept_array(0);
}

constexpr auto json_description(json::For<SpeakerArg>) {
    return json::record<SpeakerArg>("SpeakerArg", json::field("key", &SpeakerArg::key, kOpt),
                                    json::field("name", &SpeakerArg::name, kOpt),
                                    json::field("talk_pct", &SpeakerArg::talk_pct, kOpt))
        .accept_array(0);
}

// Both keys may be missing, so an incomplete citation still parses; parse_cite_turns_global drops
// it afterwards instead of failing the whole call.
constexpr auto json_description(json::For<Item>) {
    return json::record<Item>("Item", json::field("session_id", &Item::session_id, kOpt),
                              json::field("seqs", &Item::seqs, kOpt))
        .accept_array(0);
}

namespace {

// These records live in the unnamed namespace, so their descriptions must live there too for
// argument-dependent lookup to find them.
constexpr auto json_description(json::For<TitleArgs>) {
    return json::record<TitleArgs>("SetTitle", json::field("title", &TitleArgs::title, kOpt)).accept_array(0);
}
constexpr auto json_description(json::For<LinesArgs>) {
    return json::record<LinesArgs>("WriteTldr", json::field("lines", &LinesArgs::lines, kOpt)).accept_array(0);
}
constexpr auto json_description(json::For<ActionsArgs>) {
    return json::record<ActionsArgs>("WriteActions", json::field("actions", &ActionsArgs::actions, kOpt))
        .accept_array(0);
}
constexpr auto json_description(json::For<DecisionsArgs>) {
    return json::record<DecisionsArgs>("WriteDecisions", json::field("decisions", &DecisionsArgs::decisions, kOpt))
        .accept_array(0);
}
constexpr auto json_description(json::For<TagsArgs>) {
    return json::record<TagsArgs>("WriteTags", json::field("tags", &TagsArgs::tags, kOpt)).accept_array(0);
}
constexpr auto json_description(json::For<StepsArgs>) {
    return json::record<StepsArgs>("WriteNextSteps", json::field("steps", &StepsArgs::steps, kOpt)).accept_array(0);
}
constexpr auto json_description(json::For<SpeakersArgs>) {
    return json::record<SpeakersArgs>("WriteSpeakers", json::field("speakers", &SpeakersArgs::speakers, kOpt))
        .accept_array(0);
}
constexpr auto json_description(json::For<SeqsArgs>) {
    return json::record<SeqsArgs>("CiteTurns", json::field("seqs", &SeqsArgs::seqs, kOpt)).accept_array(0);
}
// One array element is enough, since only the query is required: ["budget"] is a search without
// date bounds, while [] is an error.
constexpr auto json_description(json::For<SearchArgs>) {
    return json::record<SearchArgs>("A", json::field("query", &SearchArgs::query),
                                    json::field("date_from", &SearchArgs::date_from, kOpt),
                                    json::field("date_to", &SearchArgs::date_to, kOpt))
        .accept_array(1);
}
// Both elements are needed, as neither key is optional.
constexpr auto json_description(json::For<ReadArgs>) {
    return json::record<ReadArgs>("A", json::field("session_id", &ReadArgs::session_id),
                                  json::field("part", &ReadArgs::part))
        .accept_array(2);
}
// The outer key is required although the keys of each item are not: {} fails, but {"citations":[]}
// gives an empty list.
constexpr auto json_description(json::For<CiteArgs>) {
    return json::record<CiteArgs>("A", json::field("citations", &CiteArgs::citations)).accept_array(1);
}

// ---- Schemas

json::Value type_only(std::string_view type) {
    json::Value schema = json::Value::object();
    schema["type"] = type;
    return schema;
}

json::Value array_of(json::Value items) {
    json::Value schema = json::Value::object();
    schema["type"] = "array";
    schema["items"] = std::move(items);
    return schema;
}

// An object schema with its properties in the given order; no "required" key when `required` is empty.
json::Value object_of(std::vector<std::pair<std::string_view, json::Value>> properties,
                      std::vector<std::string_view> required) {
    json::Value schema = json::Value::object();
    schema["type"] = "object";
    json::Value props = json::Value::object();
    for (auto& [name, property] : properties) {
        props[std::string(name)] = std::move(property);
    }
    schema["properties"] = std::move(props);
    // Leaving the key out keeps a tool without parameters minimal: object_of({}, {}) gives
    // {"type":"object","properties":{}}.
    if (!required.empty()) {
        json::Value names = json::Value::array();
        for (std::string_view name : required) {
            names.push_back(name);
        }
        schema["required"] = std::move(names);
    }
    return schema;
}

json::Value described(std::string_view type, std::string_view description) {
    json::Value schema = type_only(type);
    schema["description"] = description;
    return schema;
}

llm::ToolDef tool(std::string_view name, std::string_view description, json::Value parameters) {
    return llm::ToolDef{std::string(name), std::string(description), std::move(parameters)};
}

template <typename Args>
Result<Args> read_args(std::string_view arguments) {
    return json::read<Args>(arguments);
}

// Puts a common prefix before the reader's message for the meeting tools. The parsers of the
// cross-meeting tools return the reader's message without it.
Result<MeetingTool> bad_arguments(const std::string& error) {
    return errf("bad arguments for tool: {}", error);
}

// The shared path of the meeting tools that take arguments: read the record, then let `make` move
// its contents into the tool alternative. `make` does not run when the read fails. Args must be
// named at the call, as it cannot be deduced from the parameters.
template <typename Args, typename Make>
Result<MeetingTool> parse_with(std::string_view arguments, Make make) {
    auto args = read_args<Args>(arguments);
    if (!args) {
        return bad_arguments(args.error());
    }
    return MeetingTool{make(std::move(*args))};
}

}  // namespace

// The names must match the branches of parse_tool exactly. The exception is "cite_turns", which is
// offered here but read by parse_cite_turns; parse_tool would answer it with "unknown tool:
// cite_turns". The write tools replace a whole list, which is why their descriptions send the
// model to read_summary before a partial edit.
std::vector<llm::ToolDef> tool_schemas() {
    const auto strings = [] { return array_of(type_only("string")); };
    std::vector<llm::ToolDef> tools;
    tools.push_back(tool("read_summary",
                         "读取本场会议当前的可编辑摘要（标题 / TL;DR / 待办 / 决定 / 标签 / 下一步 / 说话人），返回 "
                         "JSON。改写任一类内容前——尤其只想增删改其中一条时——先用本工具拿到当前全部内容，再整体写回。",
                         object_of({}, {})));
    tools.push_back(tool("set_title", "重写本场会议的标题。", object_of({{"title", type_only("string")}}, {"title"})));
    tools.push_back(tool("write_tldr",
                         "全量重写 TL;DR 概要（覆盖现有全部要点）。只想改其中一条时，先调用 read_summary "
                         "拿到当前全部，改完整体写回。",
                         object_of({{"lines", strings()}}, {"lines"})));
    // The schema asks for text in each action, but the record is more lenient and also accepts an
    // action without it.
    json::Value action = object_of({{"text", type_only("string")},
                                    {"who", type_only("string")},
                                    {"due", type_only("string")},
                                    {"done", type_only("boolean")}},
                                   {"text"});
    tools.push_back(tool("write_actions",
                         "全量重写待办事项列表（覆盖现有全部）。每条字段：text、who(负责人,可空)、due(时限,可空)、"
                         "done(是否完成)。要增删改其中一条时，先调用 read_summary 拿到当前全部待办，修改后整体写回。",
                         object_of({{"actions", array_of(std::move(action))}}, {"actions"})));
    json::Value decision = object_of({{"text", type_only("string")}, {"who", type_only("string")}}, {"text"});
    tools.push_back(tool("write_decisions",
                         "全量重写决策记录列表（覆盖现有全部）。每条字段：text、who(做出者,可空)。要增删改其中一条时，"
                         "先调用 read_summary 拿到当前全部决策，修改后整体写回。",
                         object_of({{"decisions", array_of(std::move(decision))}}, {"decisions"})));
    tools.push_back(tool("write_tags",
                         "全量重写主题标签列表（覆盖现有全部，标签不含 # 号）。只想增删其中一个时，先调用 read_summary "
                         "拿到当前全部标签，修改后整体写回。",
                         object_of({{"tags", strings()}}, {"tags"})));
    tools.push_back(tool("write_next_steps",
                         "全量重写下一步建议（覆盖现有全部）。只想改其中一条时，先调用 read_summary "
                         "拿到当前全部，改完整体写回。",
                         object_of({{"steps", strings()}}, {"steps"})));
    // The share is asked for as a percentage from 0 to 100, and parse_tool passes the number on as
    // read. SpeakerWrite holds a fraction instead, so 25 here corresponds to 0.25 there.
    json::Value speaker =
        object_of({{"key", type_only("string")}, {"name", type_only("string")}, {"talk_pct", type_only("number")}},
                  {"key", "name"});
    tools.push_back(
        tool("write_speakers",
             "全量重写说话人列表（覆盖现有全部）。每条字段：key(现有标签如 A/B/我,不要新建)、name(真实姓名)、"
             "talk_pct(说话占比百分比 0~100)。只想改其中一人的姓名或占比时，先调用 read_summary "
             "拿到当前全部说话人，修改后整体写回。",
             object_of({{"speakers", array_of(std::move(speaker))}}, {"speakers"})));
    tools.push_back(tool("cite_turns", "引用支撑你回答的转录轮次序号（用于在记录中跳转高亮）。",
                         object_of({{"seqs", array_of(type_only("integer"))}}, {"seqs"})));
    return tools;
}

// Names are compared exactly, including case. The result only describes the requested change; a
// failure carries either the reader's message with its prefix or the unknown name.
Result<MeetingTool> parse_tool(std::string_view name, std::string_view arguments) {
    using T = MeetingTool;
    // The arguments are not looked at, so even malformed text is accepted for this tool, which has
    // no parameters.
    if (name == "read_summary") {
        return T{T::ReadSummary{}};
    }
    if (name == "set_title") {
        return parse_with<TitleArgs>(arguments, [](TitleArgs a) { return T::SetTitle{std::move(a.title)}; });
    }
    if (name == "write_tldr") {
        return parse_with<LinesArgs>(arguments, [](LinesArgs a) { return T::WriteTldr{std::move(a.lines)}; });
    }
    if (name == "write_actions") {
        return parse_with<ActionsArgs>(arguments, [](ActionsArgs a) { return T::WriteActions{std::move(a.actions)}; });
    }
    if (name == "write_decisions") {
        return parse_with<DecisionsArgs>(arguments,
                                         [](DecisionsArgs a) { return T::WriteDecisions{std::move(a.decisions)}; });
    }
    if (name == "write_tags") {
        return parse_with<TagsArgs>(arguments, [](TagsArgs a) { return T::WriteTags{std::move(a.tags)}; });
    }
    if (name == "write_next_steps") {
        return parse_with<StepsArgs>(arguments, [](StepsArgs a) { return T::WriteNextSteps{std::move(a.steps)}; });
    }
    if (name == "write_speakers") {
        return parse_with<SpeakersArgs>(arguments,
                                        [](SpeakersArgs a) { return T::WriteSpeakers{std::move(a.speakers)}; });
    }
    return errf("unknown tool: {}", name);
}

// Takes {"seqs":[3,7]} and returns 3 and 7 in that order. A failed read gives an empty list, so a
// caller cannot tell it from a call that cites nothing; parse_cite_turns_global reports the error
// instead.
std::vector<std::uint32_t> parse_cite_turns(std::string_view arguments) {
    auto args = read_args<SeqsArgs>(arguments);
    return args ? std::move(args->seqs) : std::vector<std::uint32_t>{};
}

// "cite_turns" appears in this set too, but with another shape: its turn numbers are grouped by
// meeting, since a number alone would not say which meeting it belongs to. It is read by
// parse_cite_turns_global, not by parse_global_tool.
std::vector<llm::ToolDef> global_tool_schemas() {
    std::vector<llm::ToolDef> tools;
    tools.push_back(
        tool("search_meetings",
             "按关键词检索用户的全部会议记录（标题、标签、总结、说话人、转录全文，子串匹配、大小写不敏感）。"
             "返回匹配会议列表与命中片段。召回不足时可换关键词多次调用，可加日期范围。",
             object_of({{"query", described("string", "检索词")},
                        {"date_from", described("string", "起始日期 YYYY-MM-DD（含）")},
                        {"date_to", described("string", "结束日期 YYYY-MM-DD（含）")}},
                       {"query"})));
    json::Value part = type_only("string");
    // These two words are the ones parse_global_tool accepts; a new part needs an entry here and a
    // branch there.
    part["enum"] = json::Value::array({"summary", "transcript"});
    tools.push_back(
        tool("read_meeting",
             "读取某场会议的详情。part=summary "
             "返回标题/日期/说话人/TLDR/待办/决议（紧凑，优先用）；part=transcript "
             "返回带轮次序号的全文转录（开销大，每次提问最多 3 次，超长会被截断）。",
             object_of({{"session_id", type_only("string")}, {"part", std::move(part)}}, {"session_id", "part"})));
    json::Value item = object_of({{"session_id", type_only("string")}, {"seqs", array_of(type_only("integer"))}},
                                 {"session_id", "seqs"});
    tools.push_back(tool("cite_turns",
                         "引用支撑你回答的转录轮次（跨会议）。参数形如 "
                         R"({"citations":[{"session_id":"…","seqs":[…]}]})"
                         "，seq 用 read_meeting 转录里的轮次序号。",
                         object_of({{"citations", array_of(std::move(item))}}, {"citations"})));
    return tools;
}

Result<GlobalTool> parse_global_tool(std::string_view name, std::string_view arguments) {
    if (name == "search_meetings") {
        auto args = read_args<SearchArgs>(arguments);
        if (!args) {
            return err(std::move(args.error()));
        }
        // The dates move on as text, and an absent one stays an empty optional, meaning no bound
        // on that side.
        return GlobalTool{
            GlobalTool::SearchMeetings{std::move(args->query), std::move(args->date_from), std::move(args->date_to)}};
    }
    if (name == "read_meeting") {
        auto args = read_args<ReadArgs>(arguments);
        if (!args) {
            return err(std::move(args.error()));
        }
        // Summary is the starting value, not a fallback: any word other than the two known ones is
        // an error. "Summary" with a capital letter, for example, gives "unknown part: Summary".
        ReadPart part = ReadPart::Summary;
        if (args->part == "transcript") {
            part = ReadPart::Transcript;
        } else if (args->part != "summary") {
            return errf("unknown part: {}", args->part);
        }
        return GlobalTool{GlobalTool::ReadMeeting{std::move(args->session_id), part}};
    }
    return errf("unknown tool: {}", name);
}

// Keeps the order of the citations and does not merge repeated meetings. An item that lacks a
// meeting id or turn numbers is skipped without an error: from m1 with [4] and m2 with [], only m1
// remains. The result can therefore be empty even though the call succeeded.
Result<std::vector<Item>> parse_cite_turns_global(std::string_view arguments) {
    auto args = read_args<CiteArgs>(arguments);
    if (!args) {
        return err(std::move(args.error()));
    }
    std::vector<Item> items;
    for (Item& item : args->citations) {
        if (!item.session_id.empty() && !item.seqs.empty()) {
            items.push_back(std::move(item));
        }
    }
    return items;
}

}  // namespace halvet::assistant
