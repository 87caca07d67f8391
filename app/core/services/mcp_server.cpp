/*
 * Turns the text of one POST body into at most one JSON-RPC reply. handle() settles what needs no
 * method, namely invalid UTF-8, unparsable text and arrays, and passes the rest to handle_rpc,
 * which picks the work by method name and gives no reply when there is no id to answer. The
 * request stays a parsed document so that the id can be echoed digit for digit, while params and
 * results are json::Value trees. A tool that fails still produces a normal result, marked with
 * isError.
 */
#include "app/core/services/mcp_server.h"

#include "app/core/services/analytics.h"
#include "app/core/services/mcp_tools.h"
#include "base/text.h"

#include <fmt/format.h>

#include <string>
#include <utility>

namespace halvet::mcp_server {
namespace {

// Elements of an initializer_list are const, so each value is copied into the object here, even
// where a caller moved it into the list. A key given twice keeps its last value.
json::Value object_of(std::initializer_list<std::pair<std::string, json::Value>> members) {
    json::Value object = json::Value::object();
    for (const auto& [key, value] : members) {
        object[key] = value;
    }
    return object;
}

json::Value argument_schema(std::string_view type, std::string_view description) {
    return object_of({{"type", std::string(type)}, {"description", std::string(description)}});
}

json::Value tool(std::string_view name, std::string_view description, json::Value properties, bool id_required) {
    json::Value schema = object_of({{"type", "object"}, {"properties", std::move(properties)}});
    if (id_required) {
        schema["required"] = json::Value::array({"id"});
    }
    return object_of(
        {{"name", std::string(name)}, {"description", std::string(description)}, {"inputSchema", std::move(schema)}});
}

// The client's protocolVersion comes back as sent when it is a string; kDefaultProtocolVersion
// stands in when params is not an object or the member is missing or of another type.
json::Value initialize_result(const json::Value& params) {
    std::string version(kDefaultProtocolVersion);
    if (params.is_object()) {
        if (auto it = params.find("protocolVersion"); it != params.end() && it->is_string()) {
            version = it->get<std::string>();
        }
    }
    return object_of(
        {{"protocolVersion", std::move(version)},
         {"capabilities", object_of({{"tools", json::Value::object()}})},
         {"serverInfo", object_of({{"name", std::string(kServerName)}, {"version", std::string(kServerVersion)}})}});
}

// Wraps a tool's outcome in one text item. A success is pretty-printed JSON carried as a string,
// so a client has to parse it a second time; a failure is the bare error message, and isError
// appears only then.
json::Value tool_result(const Result<json::Value>& outcome) {
    json::Value item =
        object_of({{"type", "text"}, {"text", outcome ? json::write_pretty(*outcome) : outcome.error()}});
    json::Value content = json::Value::array();
    content.push_back(std::move(item));
    json::Value result = object_of({{"content", std::move(content)}});
    if (!outcome) {
        result["isError"] = true;
    }
    return result;
}

// A missing or non-string name stays empty and goes through call_tool like any other name.
// Arguments default to an empty object; a value of another type is passed on, and the tools read
// it as having no members.
json::Value call_result(const json::Value& params) {
    std::string name;
    json::Value arguments = json::Value::object();
    if (params.is_object()) {
        if (auto it = params.find("name"); it != params.end() && it->is_string()) {
            name = it->get<std::string>();
        }
        if (auto it = params.find("arguments"); it != params.end()) {
            arguments = *it;
        }
    }
    // The event is recorded before the tool runs, so failing calls count too. The is_tool check
    // keeps names made up by a client out of the event data.
    if (is_tool(name)) {
        analytics::track("mcp_call", {{"tool", name}});
    }
    return tool_result(call_tool(name, arguments));
}

// Every reply opens with the version and the request's id, then its one member.
std::string reply(std::string_view id, std::string_view member, std::string_view value) {
    // Id and value are pasted in unescaped, so both must already be valid JSON text: id 7 with
    // member result and value {} gives {"jsonrpc":"2.0","id":7,"result":{}}. The doubled braces in
    // the format stand for literal ones.
    return fmt::format(R"({{"jsonrpc":"2.0","id":{},"{}":{}}})", id, member, value);
}

void append_id(std::string& out, json::ValueRef id) {
    switch (id.type()) {
        case json::Type::null:
            out += "null";
            return;
        case json::Type::boolean:
            out += id.boolean() ? "true" : "false";
            return;
        case json::Type::unsigned_integer:
        case json::Type::signed_integer:
        case json::Type::floating:
            out += id.raw_number();  // as written: "-0" stays, and nothing is rounded to a double
            return;
        case json::Type::string:
            json::append_string(out, id.string());
            return;
        case json::Type::array: {
            out += '[';
            const char* separator = "";
            for (json::ValueRef element : id.elements()) {
                // exchange returns the old separator, empty for the first element and a comma from
                // then on, so [1,2] gets no leading or trailing comma.
                out += std::exchange(separator, ",");
                append_id(out, element);
            }
            out += ']';
            return;
        }
        case json::Type::object: {
            out += '{';
            const char* separator = "";
            for (json::Member member : id.members()) {
                out += std::exchange(separator, ",");
                json::append_string(out, member.key);
                out += ':';
                append_id(out, member.value);
            }
            out += '}';
            return;
        }
    }
}

}  // namespace

control_server::Response handle(const control_server::Request& request, std::string body) {
    if (!text::is_valid_utf8(body)) {
        return control_server::respond(request, 400, std::string(control_server::kMcpUnreadableBody));
    }
    // An id too large for a double must not fail the parse, since id_json echoes its text. The
    // document has to outlive handle_rpc, which works on a view into it.
    auto message = json::Document::parse_any_magnitude(body);
    if (!message) {
        return control_server::respond(request, 200, error_response(kNullId, kParseError, "parse error"));
    }
    if (message->root().is_array()) {
        return control_server::respond(request, 200,
                                       error_response(kNullId, kInvalidRequest, "batching not supported"));
    }
    // A bare scalar carries no id: it is answered like a notification.
    std::optional<std::string> reply = handle_rpc(message->root());
    if (!reply) {
        return control_server::respond(request, 202, "");
    }
    return control_server::respond(request, 200, std::move(*reply));
}

// The id is looked up before the method, so a tools/call without one runs no tool. An id of null
// counts as present and is answered with null.
std::optional<std::string> handle_rpc(json::ValueRef message) {
    if (!message.is_object()) {
        return std::nullopt;
    }
    const auto found_id = message.find("id");
    if (!found_id) {
        return std::nullopt;
    }
    const std::string id = id_json(*found_id);
    std::string method;
    if (auto found = message.find("method"); found && found->is_string()) {
        method = std::string(found->string());
    }
    // Stays null when the message has no params; initialize_result and call_result check for an
    // object before they look inside.
    json::Value params;
    if (auto found = message.find("params")) {
        (void)found->read(params);  // any value reads into a Value
    }

    if (method == "ping") {
        return result_response(id, json::Value::object());
    }
    if (method == "initialize") {
        return result_response(id, initialize_result(params));
    }
    if (method == "tools/list") {
        return result_response(id, object_of({{"tools", tool_definitions()}}));
    }
    if (method == "tools/call") {
        return result_response(id, call_result(params));
    }
    return error_response(id, kMethodNotFound, "method not found");
}

std::string id_json(json::ValueRef id) {
    std::string out;
    append_id(out, id);
    return out;
}

std::string result_response(std::string_view id, const json::Value& result) {
    return reply(id, "result", json::write_compact(result));
}

std::string error_response(std::string_view id, std::int64_t code, std::string_view message) {
    json::Writer w(json::Style::compact);
    w.begin_object();
    w.key("code");
    w.integer(code);
    w.key("message");
    w.string(message);
    w.end_object();
    return reply(id, "error", w.text());
}

// The defaults and upper limits quoted in these texts are not tied to the code: search_meetings
// and get_meeting_transcript apply kDefaultSearchLimit, kMaxSearchLimit, kDefaultMaxChars and
// kMaxMaxChars, so a change there needs a change here.
json::Value tool_definitions() {
    json::Value segmentation = object_of({{"type", "string"},
                                          {"enum", json::Value::array({"source", "translation"})},
                                          {"description", "原文或译文时间线（默认 source）"}});
    json::Value tools = json::Value::array();
    tools.push_back(tool(kSearchMeetings,
                         "搜索本机的 Halvet 会议记录。query 支持组合条件（全部同时满足）：普通关键词匹配标题/摘要/"
                         "转写全文，#标签 按标签过滤，@人名 按参会人过滤（匹配命名过的参会者，不含仅被提到的人）。"
                         "留空则返回最近的会议。",
                         object_of({{"query", argument_schema("string", "组合查询，如 \"@张三 #定价 报价\"；可留空")},
                                    {"limit", argument_schema("integer", "最多返回条数（默认 20，上限 50）")}}),
                         false));
    tools.push_back(tool(kGetMeetingSummary,
                         "获取一场会议的元信息与 AI 提取产物：标题/时间/参会人/标签、TL;DR、要点、待办、决定、关键引"
                         "语、章节等。id 来自 search_meetings。",
                         object_of({{"id", argument_schema("string", "会议 id")}}), true));
    tools.push_back(
        tool(kGetMeetingTranscript,
             "获取一场会议的逐句转写（带说话人与时间戳）。segmentation 选原文(source)或译文(translation)"
             "。长转写会按 max_chars 截断。",
             object_of({{"id", argument_schema("string", "会议 id")},
                        {"segmentation", std::move(segmentation)},
                        {"max_chars", argument_schema("integer", "转写最大字符数（默认 50000，上限 200000）")}}),
             true));
    return tools;
}

}  // namespace halvet::mcp_server
