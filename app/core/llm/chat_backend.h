// The back-end for any OpenAI-compatible chat-completions service (DeepSeek by default): the request as system and
// conversation messages, the streamed chunks turned into LLMEvents, two candidate endpoint paths of which the one
// that answered with an event stream is remembered for the rest of the process.
//
//   ChatCompletions backend("https://host", key, "deepseek-v4-flash", {.log = &log});
//   auto finished = co_await backend.run(std::move(request), std::move(events));
//
// Immutable after construction: thread-safe. The endpoint cache is process-wide behind one mutex, held only for
// one lookup or insertion.
#pragma once

#include "app/core/llm/backend.h"
#include "app/core/llm/backend_http.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvet::llm {

class ChatCompletions final : public SummaryBackend {
public:
    ChatCompletions(std::string base, std::string api_key, std::string model, NetOptions net = {});

    asio::awaitable<Result<Ok>> run(LLMRequest request, LLMEventSender events) override;
    std::string_view name() const override { return "chat"; }

private:
    std::string m_base;  // exactly as configured: the key of the endpoint cache
    std::string m_api_key;
    std::string m_model;
    NetOptions m_net;
};

// "{base}/chat/completions", then "{base}/v1/chat/completions" unless the base ends with "/v1"; only the base when
// it already ends with "/chat/completions". White space and trailing "/" are removed first; a blank base gives none.
std::vector<std::string> chat_completions_candidates(std::string_view base);

// The endpoint that last answered with an event stream for this configured base, if any.
std::optional<std::string> resolved_chat_url(std::string_view base);
void memoize_chat_url(std::string_view base, std::string url);

// The compact JSON body of one call.
std::string chat_request_body(std::string_view model, const LLMRequest& request);

struct PendingToolCall {
    std::string id;
    std::string name;
    std::string arguments;
};

// One attempt's reading state.
struct ChatStreamState {
    std::optional<std::string> finish_reason;  // the last one seen
    std::map<std::uint32_t, PendingToolCall> pending;

    // One ToolCall per pending call in ascending index order; leaves none pending.
    std::vector<LLMEvent> drain_tool_calls();
};

// The events of one chunk's data, or the stream error it carries. Unreadable chunks give no event.
Result<std::vector<LLMEvent>> handle_chat_frame(std::string_view data, ChatStreamState& state);

}  // namespace halvet::llm
