// Scripted answers of a text-generation server that speaks the Responses stream, for an HttpLoopbackServer that
// stands in for the model: a tool call, streamed text, and the end of a reply.
//
//   server->push(testing::responses::tool_call("c1", "write_tags", R"({"tags":["budget"]})"));
//   server->push(testing::responses::text({"Tagged ", "as budget."}));
//
// Thread rule: pure functions, safe on any thread.
#pragma once

#include "testing/http_loopback_server.h"

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <vector>

namespace halvet::testing::responses {

// One server-sent event carrying `json`.
inline std::string event(std::string_view json) {
    return fmt::format("data: {}\n\n", json);
}

// A JSON string literal of `text` (quotes, backslashes and control characters escaped).
inline std::string json_string(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// A reply whose only output is one function call.
inline HttpReply tool_call(std::string_view call_id, std::string_view name, std::string_view arguments) {
    return HttpReply::sse({
        event(fmt::format(R"({{"type":"response.output_item.added","item":{{"type":"function_call","id":"fc_{0}",)"
                          R"("call_id":{1},"name":{2}}}}})",
                          call_id, json_string(call_id), json_string(name))),
        event(fmt::format(R"({{"type":"response.function_call_arguments.done","item_id":"fc_{}","name":{},)"
                          R"("arguments":{}}})",
                          call_id, json_string(name), json_string(arguments))),
        event(R"({"type":"response.completed","response":{}})"),
    });
}

// A reply that streams `deltas` as the answer text.
inline HttpReply text(const std::vector<std::string>& deltas) {
    std::vector<std::string> pieces;
    for (const std::string& delta : deltas) {
        pieces.push_back(
            event(fmt::format(R"({{"type":"response.output_text.delta","delta":{}}})", json_string(delta))));
    }
    pieces.push_back(event(R"({"type":"response.completed","response":{}})"));
    return HttpReply::sse(std::move(pieces));
}

}  // namespace halvet::testing::responses
