// What the network back-ends share: the credential check of an address, the cut and masked text of a service's
// error body, the event-block reading loop and their log lines.
//
//   if (auto safe = check_credential_address(url, "API key"); !safe) fail("chat http: " + safe.error());
//   auto response = co_await net::http_post(executor, url, body, http_options(bearer_headers(key), tls));
//   std::string body = co_await error_body_text(*response, key);       // at most 2 KiB, key and credentials masked
//   auto failed = co_await read_blocks(*response, splitter, [&](std::string_view block) { ...; return true; });
//
// Free functions; safe from any thread.
#pragma once

#include "app/core/llm/backend.h"
#include "base/log_sink.h"
#include "base/result.h"
#include "model-sdk/net/http_stream.h"
#include "model-sdk/net/sse.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvet::llm {

// How much of a service's error body reaches messages, logs and stored texts.
inline constexpr std::size_t kErrorBodyBytes = 2048;
inline constexpr std::string_view kLogTarget = "summarizer";

// Network settings every back-end is given; tests point them at loopback peers.
struct NetOptions {
    net::TlsOptions tls;
    std::chrono::milliseconds connect_timeout{30000};
    std::chrono::milliseconds read_timeout{180000};
    LogSink* log = nullptr;  // none: the process-wide log; must outlive the back-end's calls
};

// Refuses an address that would carry `credential` in clear: only https, or a loopback host. Error "insecure URL:
// the {credential} is sent only over https or to a loopback host ({host:port})"; or the parser's text.
Result<Ok> check_credential_address(std::string_view url, std::string_view credential);

// "Authorization: Bearer {secret}" and "Content-Type: application/json".
std::vector<net::HttpHeader> bearer_headers(std::string_view secret);
net::HttpPostOptions http_options(std::vector<net::HttpHeader> headers, const NetOptions& net);

// A service's error body as shown and stored: at most kErrorBodyBytes, lossy UTF-8, `secret` masked and
// credentials redacted. An unreadable body reads as empty.
boost::asio::awaitable<std::string> error_body_text(net::HttpResponse& response, std::string_view secret);
// The same rule for bytes already read (`complete`: nothing of the body was left unread).
std::string masked_body(std::string bytes, bool complete, std::string_view secret);

// What one POST came to: a 2xx response, or the failure text with the status (0: no response at all).
struct Exchange {
    std::optional<net::HttpResponse> response;
    unsigned status = 0;
    std::string error;
};

// Posts a JSON body with `headers` (the bearer `secret` among them). No response: "{transport} {cause}"; a status
// outside 2xx: "{word} {status line}: {error_body_text}".
boost::asio::awaitable<Exchange> post_exchange(std::string url, std::string body, std::vector<net::HttpHeader> headers,
                                               std::string secret, NetOptions net, std::string_view transport,
                                               std::string_view word);

// 429 and 500-599: worth another attempt.
bool is_retryable_status(unsigned status);

// Attempts of one request, the wait before each retry growing by one step.
inline constexpr unsigned kMaxAttempts = 3;
inline constexpr std::chrono::milliseconds kRetryStep{500};

// Writes "name", "description", "parameters" of a tool, the members every wire form shares.
void write_tool_members(json::Writer& w, const ToolDef& tool);

// Feeds the body to `blocks` and calls `on_block` with each finished block until it returns false or the body ends.
// Returns the reading failure: the transport's text, "read timed out" or "event block exceeds {} bytes".
boost::asio::awaitable<std::optional<std::string>> read_blocks(net::HttpResponse& response,
                                                               net::SseBlockSplitter& blocks,
                                                               std::function<bool(std::string_view)> on_block);

template <typename... Args>
void llm_log(LogSink* log, LogLevel level, fmt::format_string<Args...> format, Args&&... args) {
    log_to(sink_or_process(log), level, kLogTarget, format, std::forward<Args>(args)...);
}

}  // namespace halvet::llm
