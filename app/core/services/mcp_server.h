// The MCP endpoint of the control server: JSON-RPC 2.0, one message per POST "/mcp", answered on the server's own
// thread. It offers the three read-only meeting tools of mcp_tools.h and keeps nothing between requests.
//
//   control_server::start(port, token, commands, {.mcp = mcp_server::handle});
//   std::optional<std::string> reply = mcp_server::handle_rpc(doc->root());   // none for a notification
//
// Thread-safe: free functions without state; the tools open database connections of their own.
#pragma once

#include "app/core/services/control_server.h"
#include "base/json/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halvet::mcp_server {

inline constexpr std::string_view kDefaultProtocolVersion = "2025-06-18";
inline constexpr std::string_view kServerName = "Halvet";
inline constexpr std::string_view kServerVersion = "0.8.5";

inline constexpr std::int64_t kParseError = -32700;
inline constexpr std::int64_t kInvalidRequest = -32600;
inline constexpr std::int64_t kMethodNotFound = -32601;

// Answers one POST "/mcp" whose body has been read: 200 with a reply, 202 empty for a notification, 400
// control_server::kMcpUnreadableBody when the body is not UTF-8.
control_server::Response handle(const control_server::Request& request, std::string body);

// The reply to one parsed message, or none for a notification (no "id" member) and for anything but an object.
std::optional<std::string> handle_rpc(json::ValueRef message);

// The id as a reply carries it: compact JSON with every number as the request wrote it, so that "-0" or an id beyond
// what a 64-bit float holds comes back unchanged. Parse the message with Document::parse_any_magnitude.
std::string id_json(json::ValueRef id);
inline constexpr std::string_view kNullId = "null";

// Compact replies with their members in the fixed order; `id` is id_json's text, or kNullId.
std::string result_response(std::string_view id, const json::Value& result);
std::string error_response(std::string_view id, std::int64_t code, std::string_view message);

// The three tool definitions answered by "tools/list".
json::Value tool_definitions();

}  // namespace halvet::mcp_server
