/*
 * Converts conversation turns to and from JSON and collects streamed answers into one text. The
 * default complete and complete_json differ only in their output limit: both go through aggregate,
 * which builds a request of one user turn, and aggregate_request, which runs the back-end and then
 * reads its events. UnavailableBackend bypasses that path and fails with its stored message.
 */
#include "app/core/llm/backend.h"

#include "app/core/i18n/i18n.h"
#include "base/text.h"

#include <fmt/format.h>

#include <algorithm>

namespace halvet::llm {

namespace {

// write_turn indexes this by the variant's index, so the order must match the alternatives of
// LLMTurn::value. read_turn compares against its own literals, so a new variant has to be added
// there too.
constexpr std::string_view kVariantNames[] = {"User", "AssistantText", "ToolCall", "ToolResult", "Reasoning"};

std::string_view provider_name(LLMProvider provider) {
    return provider == LLMProvider::DeepSeek ? "DeepSeek" : "OpenAI";
}

}  // namespace

namespace detail {

// out is assigned only after the payload has been read, so a failed read leaves it unchanged.
bool read_turn(json::ValueRef value, LLMTurn& out) {
    if (!value.is_object()) {
        return value.fail_type("enum LLMTurn");
    }
    // Also rejects an empty object, which makes taking the first member below valid.
    if (value.size() != 1) {
        return value.fail_value("map with a single key");
    }
    const json::Member member = *value.members().begin();
    if (member.key == "User" || member.key == "AssistantText") {
        std::string text;
        if (!member.value.read(text)) {
            return false;
        }
        if (member.key == "User") {
            out.value = LLMTurn::User{std::move(text)};
        } else {
            out.value = LLMTurn::AssistantText{std::move(text)};
        }
        return true;
    }
    if (member.key == "ToolCall") {
        LLMTurn::ToolCall call;
        if (!member.value.read(call)) {
            return false;
        }
        out.value = std::move(call);
        return true;
    }
    if (member.key == "ToolResult") {
        LLMTurn::ToolResult result;
        if (!member.value.read(result)) {
            return false;
        }
        out.value = std::move(result);
        return true;
    }
    if (member.key == "Reasoning") {
        json::Value item;
        if (!member.value.read(item)) {
            return false;
        }
        out.value = LLMTurn::Reasoning{std::move(item)};
        return true;
    }
    return value.fail(
        fmt::format("unknown variant `{}`, expected one of `{}`", member.key, fmt::join(kVariantNames, "`, `")));
}

void write_turn(json::Writer& w, const LLMTurn& turn) {
    w.begin_object();
    w.key(kVariantNames[turn.value.index()]);
    std::visit(
        [&](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            // The text variants are written as a bare string, {"User":"hi"}, not as an object with
            // a text field; read_turn expects the same form.
            if constexpr (std::is_same_v<V, LLMTurn::User> || std::is_same_v<V, LLMTurn::AssistantText>) {
                w.string(v.text);
            } else if constexpr (std::is_same_v<V, LLMTurn::Reasoning>) {
                w.value(v.item);
            } else {
                w.value(v);
            }
        },
        turn.value);
    w.end_object();
}

}  // namespace detail

asio::awaitable<Result<std::string>> SummaryBackend::complete(std::string instructions, std::string user_text) {
    // complete_limit is virtual, so a back-end can change this limit, while complete_json passes a
    // constant.
    co_return co_await aggregate(*this, std::move(instructions), std::move(user_text), complete_limit());
}

asio::awaitable<Result<std::string>> SummaryBackend::complete_json(std::string instructions, std::string user_text) {
    co_return co_await aggregate(*this, std::move(instructions), std::move(user_text), kCompleteJsonLimit);
}

bool is_reasoning_model(std::string_view model) {
    return model.starts_with("gpt-5") || model.starts_with("o1") || model.starts_with("o3") || model.starts_with("o4");
}

double usage_cost(const LLMEvent::Usage& usage) {
    if (!usage.priced) {
        return 0.0;
    }
    // Whole token counts times these rates are exact in double, so the order of the sum does not matter.
    const std::uint32_t cached = std::min(usage.cached_input_tokens, usage.input_tokens);
    // The cap on cached keeps this unsigned subtraction from wrapping below zero.
    const std::uint32_t uncached = usage.input_tokens - cached;
    // 1000 input tokens with 400 cached and 200 output tokens give 750 + 50 + 2000 = 2800, so
    // 0.0028 dollars.
    return (uncached * 1.25 + cached * 0.125 + usage.output_tokens * 10.0) / 1'000'000.0;
}

asio::awaitable<Result<AggregateAnswer>> aggregate_request(SummaryBackend& backend, LLMRequest request) {
    auto [tx, rx] = rt::channel<LLMEvent>();
    auto running = backend.run(std::move(request), std::move(tx));
    // Nothing reads rx until run has finished, so the events wait in the channel. A failed result
    // returns at once and drops any text already sent.
    auto finished = co_await std::move(running);
    if (!finished) {
        co_return std::unexpected(std::move(finished.error()));
    }
    AggregateAnswer answer;
    std::optional<std::string> error;
    // try_recv does not wait, which suffices because the run is over. Costs add up over several
    // Usage events; tool calls, reasoning and Done are ignored.
    while (auto event = rx.try_recv()) {
        if (auto* delta = std::get_if<LLMEvent::TextDelta>(&event->value)) {
            answer.text += delta->text;
        } else if (auto* usage = std::get_if<LLMEvent::Usage>(&event->value)) {
            answer.cost += usage_cost(*usage);
        } else if (auto* failed = std::get_if<LLMEvent::Error>(&event->value); failed && !error) {
            error = std::move(failed->message);
        }
    }
    if (error) {
        co_return std::unexpected(std::move(*error));
    }
    answer.text = std::string(text::trim(answer.text));
    // Tested after trimming, so an answer of whitespace alone also counts as empty.
    if (answer.text.empty()) {
        co_return errf("{}: empty output", backend.name());
    }
    co_return answer;
}

asio::awaitable<Result<std::string>> aggregate(SummaryBackend& backend, std::string instructions, std::string user_text,
                                               std::uint32_t max_output_tokens) {
    LLMRequest request;
    request.instructions = std::move(instructions);
    request.history.push_back(LLMTurn{LLMTurn::User{std::move(user_text)}});
    request.max_output_tokens = max_output_tokens;
    auto collecting = aggregate_request(backend, std::move(request));
    auto answer = co_await std::move(collecting);
    if (!answer) {
        co_return std::unexpected(std::move(answer.error()));
    }
    co_return std::move(answer->text);
}

std::string missing_key_message(LLMProvider provider) {
    return i18n::tr_with("main.summary.llm_key_missing", {{"provider", provider_name(provider)}});
}

// The message goes out both as an event and as the result, so a caller watching either one gets
// it. The inner block destroys the sender before co_return, so the channel closes before the
// caller resumes.
asio::awaitable<Result<Ok>> UnavailableBackend::run(LLMRequest, LLMEventSender events) {
    // A receiver that is gone no longer wants it.
    (void)events.send(LLMEvent{LLMEvent::Error{m_message}});
    { LLMEventSender released = std::move(events); }
    co_return std::unexpected(m_message);
}

// Returns the stored message directly, without building a request or a channel.
asio::awaitable<Result<std::string>> UnavailableBackend::complete(std::string, std::string) {
    co_return std::unexpected(m_message);
}

asio::awaitable<Result<std::string>> UnavailableBackend::complete_json(std::string, std::string) {
    co_return std::unexpected(m_message);
}

}  // namespace halvet::llm
