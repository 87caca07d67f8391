// The one streaming interface through which every text-generation request reaches a language model: the request,
// turn, tool and event types, the back-end interface, the collecting operations and the missing-key back-end.
//
//   auto provider = llm::resolve_summary_provider(model_choice(prefs));                 // provider_choice.h
//   std::unique_ptr<SummaryBackend> backend = llm::make_backend(*provider);
//   auto [tx, rx] = rt::channel<LLMEvent>();
//   auto finished = co_await backend->run(std::move(request), std::move(tx));   // events arrive meanwhile on rx
//   auto answer = co_await llm::aggregate_request(*backend, std::move(request));   // text + cost
//
// Types are plain values. A back-end holds only its configuration and keeps no state between calls: concurrent
// calls are allowed. The back-end must outlive the awaitables it returns.
#pragma once

#include "app/core/shell/preferences.h"
#include "base/json/json.h"
#include "base/result.h"
#include "base/rt/channel.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace halvet::llm {

namespace asio = boost::asio;

// One conversation turn.
struct LLMTurn {
    struct User {
        std::string text;
        friend bool operator==(const User&, const User&) = default;
    };
    struct AssistantText {
        std::string text;
        friend bool operator==(const AssistantText&, const AssistantText&) = default;
    };
    struct ToolCall {
        std::string call_id;
        std::string name;
        std::string arguments;  // the JSON text the model produced
        friend bool operator==(const ToolCall&, const ToolCall&) = default;
    };
    struct ToolResult {
        std::string call_id;
        std::string output;
        friend bool operator==(const ToolResult&, const ToolResult&) = default;
    };
    // A reasoning output item of the Responses API, kept verbatim to be sent back.
    struct Reasoning {
        json::Value item;
        friend bool operator==(const Reasoning&, const Reasoning&) = default;
    };

    std::variant<User, AssistantText, ToolCall, ToolResult, Reasoning> value;
    friend bool operator==(const LLMTurn&, const LLMTurn&) = default;
};

// One tool offered to the model.
struct ToolDef {
    std::string name;
    std::string description;
    json::Value parameters;  // the JSON Schema of the arguments object
    friend bool operator==(const ToolDef&, const ToolDef&) = default;
};

struct LLMRequest {
    std::string instructions;
    std::vector<LLMTurn> history;  // oldest first
    std::vector<ToolDef> tools;
    std::vector<std::string> include;  // extra output fields of the Responses API
    std::optional<std::string> prompt_cache_key;
    std::uint32_t max_output_tokens = 0;
    bool tool_choice_none = false;  // with tools: forbid tool calls ("none") instead of "auto"
    std::optional<bool> store;
};

// One event of a streamed answer.
struct LLMEvent {
    struct TextDelta {
        std::string text;
        friend bool operator==(const TextDelta&, const TextDelta&) = default;
    };
    struct ToolCall {
        std::string call_id;
        std::string name;
        std::string arguments;
        friend bool operator==(const ToolCall&, const ToolCall&) = default;
    };
    struct Reasoning {
        json::Value item;
        friend bool operator==(const Reasoning&, const Reasoning&) = default;
    };
    struct Usage {
        std::uint32_t input_tokens = 0;
        std::uint32_t cached_input_tokens = 0;
        std::uint32_t output_tokens = 0;
        bool priced = false;  // the fixed price list of usage_cost applies (Responses back-end only)
        friend bool operator==(const Usage&, const Usage&) = default;
    };
    struct Done {
        friend bool operator==(const Done&, const Done&) = default;
    };
    struct Error {
        std::string message;
        friend bool operator==(const Error&, const Error&) = default;
    };

    std::variant<TextDelta, ToolCall, Reasoning, Usage, Done, Error> value;
    friend bool operator==(const LLMEvent&, const LLMEvent&) = default;
};

using LLMEventSender = rt::Sender<LLMEvent>;

// Output limits of complete() and complete_json().
inline constexpr std::uint32_t kCompleteLimit = 2000;
inline constexpr std::uint32_t kCompleteJsonLimit = 16000;

// Streaming text generation. Thread-safe: holds only immutable configuration.
class SummaryBackend {
public:
    virtual ~SummaryBackend() = default;

    // Sends the answer as events and finishes with nothing or an error text; the sender is released when it
    // finishes, which closes the channel. Failures arrive as an Error event, as the result, or both.
    virtual asio::awaitable<Result<Ok>> run(LLMRequest request, LLMEventSender events) = 0;
    // One short answer, or an error text.
    virtual asio::awaitable<Result<std::string>> complete(std::string instructions, std::string user_text);
    // The same with the larger limit; the instructions ask for JSON themselves.
    virtual asio::awaitable<Result<std::string>> complete_json(std::string instructions, std::string user_text);
    // "responses", "chat", "sorvi-cloud", "missing-key", "unavailable".
    virtual std::string_view name() const = 0;

protected:
    virtual std::uint32_t complete_limit() const { return kCompleteLimit; }
};

// "gpt-5…", "o1…", "o3…", "o4…".
bool is_reasoning_model(std::string_view model);

// US dollars of one call: 1.25, 0.125 and 10 per million uncached input, cached input and output tokens when
// priced, else 0. Cached tokens above the input count count as the input count.
double usage_cost(const LLMEvent::Usage& usage);

struct AggregateAnswer {
    std::string text;  // trimmed, not empty
    double cost = 0.0;
};

// Runs the request to its end, then reads the buffered events: the first Error event wins even over text; a blank
// answer fails with "{name}: empty output".
asio::awaitable<Result<AggregateAnswer>> aggregate_request(SummaryBackend& backend, LLMRequest request);
// aggregate_request of one user turn with `max_output_tokens`, without tools; the text only.
asio::awaitable<Result<std::string>> aggregate(SummaryBackend& backend, std::string instructions, std::string user_text,
                                               std::uint32_t max_output_tokens);

// The localized "main.summary.llm_key_missing" text naming "OpenAI" or "DeepSeek", in the current UI locale.
std::string missing_key_message(LLMProvider provider);

// Every call fails with one message; run() also sends it as an Error event. "unavailable": a provider whose
// address is not configured.
class UnavailableBackend : public SummaryBackend {
public:
    explicit UnavailableBackend(std::string message) : m_message(std::move(message)) {}

    asio::awaitable<Result<Ok>> run(LLMRequest request, LLMEventSender events) override;
    asio::awaitable<Result<std::string>> complete(std::string instructions, std::string user_text) override;
    asio::awaitable<Result<std::string>> complete_json(std::string instructions, std::string user_text) override;
    std::string_view name() const override { return "unavailable"; }

private:
    std::string m_message;
};

// Every call fails with the missing-key message.
class MissingKeyBackend final : public UnavailableBackend {
public:
    explicit MissingKeyBackend(LLMProvider provider)
        : UnavailableBackend(missing_key_message(provider)), m_provider(provider) {}

    std::string_view name() const override { return "missing-key"; }

    LLMProvider provider() const { return m_provider; }

private:
    LLMProvider m_provider;
};

// ---- JSON form of a turn: {"User":"…"}, {"ToolCall":{"call_id":…,"name":…,"arguments":…}}, {"Reasoning":{…}}.
// A list of turns is the stored context of an assistant answer.

constexpr auto json_description(json::For<LLMTurn::ToolCall>) {
    return json::record<LLMTurn::ToolCall>("ToolCall", json::field("call_id", &LLMTurn::ToolCall::call_id),
                                           json::field("name", &LLMTurn::ToolCall::name),
                                           json::field("arguments", &LLMTurn::ToolCall::arguments));
}

constexpr auto json_description(json::For<LLMTurn::ToolResult>) {
    return json::record<LLMTurn::ToolResult>("ToolResult", json::field("call_id", &LLMTurn::ToolResult::call_id),
                                             json::field("output", &LLMTurn::ToolResult::output));
}

namespace detail {
bool read_turn(json::ValueRef value, LLMTurn& out);
void write_turn(json::Writer& writer, const LLMTurn& turn);
}  // namespace detail

// Hand-written because a turn is an object whose one key names the variant.
constexpr auto json_description(json::For<LLMTurn>) {
    return json::custom<LLMTurn>(&detail::read_turn, &detail::write_turn);
}

}  // namespace halvet::llm
