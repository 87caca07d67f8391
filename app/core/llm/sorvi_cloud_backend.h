// The back-end of the cloud access mode: each call fetches the signed-in account's access token, posts the request
// to the voice gateway's text-generation path and turns the cloud's event frames into LLMEvents. One HTTP request
// per call; nothing is retried.
//
//   SorviCloudBackend backend({.account = account, .net = {.log = &log}});
//   auto finished = co_await backend.run(std::move(request), std::move(events));
//
// Immutable after construction: thread-safe; concurrent calls share nothing.
#pragma once

#include "app/core/llm/backend.h"
#include "app/core/llm/backend_http.h"
#include "model-sdk/providers/sorvi_voice/account.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace halvet::llm {

struct SorviCloudOptions {
    std::shared_ptr<sorvi_voice::AccessTokenSource> account;
    // The value of HALVET_SORVI_VOICE_BASE at each call; unset: the environment is read.
    std::function<std::optional<std::string>()> base_override;
    NetOptions net;
};

class SorviCloudBackend final : public SummaryBackend {
public:
    explicit SorviCloudBackend(SorviCloudOptions options);

    asio::awaitable<Result<Ok>> run(LLMRequest request, LLMEventSender events) override;
    std::string_view name() const override { return "sorvi-cloud"; }

private:
    SorviCloudOptions m_options;
};

// The compact JSON body of one call.
std::string sorvi_request_body(const LLMRequest& request);

// Sends the events of one event block at once; true when the block completed the answer ("done" or "[DONE]").
// Errors: the UTF-8 decoder's text, "Sorvi SSE JSON: {}", or the message of an "error" frame (after its event).
Result<bool> parse_sorvi_sse_frame(std::string_view block, const LLMEventSender& events);

}  // namespace halvet::llm
