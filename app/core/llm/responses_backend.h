// The back-end of the own-key mode with OpenAI: one LLMRequest posted to the Responses API as a streamed request,
// its server-sent events turned into LLMEvents, failed attempts retried while nothing has reached the caller.
//
//   OpenAIResponses backend(key, "gpt-5.6-luna", {.base = "https://host", .net = {.log = &log}});
//   auto finished = co_await backend.run(std::move(request), std::move(events));
//
// Immutable after construction: thread-safe; concurrent runs share nothing.
#pragma once

#include "app/core/llm/backend.h"
#include "app/core/llm/backend_http.h"

#include <optional>
#include <string>
#include <string_view>

namespace halvet::llm {

inline constexpr std::string_view kResponsesPath = "/v1/responses";

struct ResponsesOptions {
    std::string base;  // scheme, host and port (the service hosts' OpenAiApi); the path is kResponsesPath
    NetOptions net;
};

class OpenAIResponses final : public SummaryBackend {
public:
    OpenAIResponses(std::string api_key, std::string model, ResponsesOptions options = {});

    asio::awaitable<Result<Ok>> run(LLMRequest request, LLMEventSender events) override;
    std::string_view name() const override { return "responses"; }

    const std::string& model() const { return m_model; }

protected:
    // 2000 for a reasoning model, else 200.
    std::uint32_t complete_limit() const override;

private:
    std::string m_api_key;
    std::string m_model;
    ResponsesOptions m_options;
};

// The compact JSON body of one call.
std::string responses_request_body(std::string_view model, const LLMRequest& request);

// The "error" of a failed response or an error event.
struct SseError {
    std::string message;
    std::string type;
    std::string code;

    // "message (code=…, type=…)", "responses: {code or type}", or none when all three are blank.
    std::optional<std::string> into_display_message() const;
};

// The text of an "error" event: its trimmed message, else its error's display message, else "responses: stream
// error" (logged with the event's data).
std::string responses_sse_error_message(std::string_view message, const std::optional<SseError>& error,
                                        std::string_view data, LogSink* log);

}  // namespace halvet::llm
