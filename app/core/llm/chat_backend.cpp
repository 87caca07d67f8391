/*
 * Runs one summary request against a chat-completions endpoint and forwards the streamed answer as
 * LLMEvents. ChatCompletions::run takes its addresses from the endpoint cache or from
 * chat_completions_candidates, posts the body made by chat_request_body, and passes each event
 * block's data to handle_chat_frame. Tool calls arrive in fragments, which gather in a
 * ChatStreamState until drain_tool_calls releases them. A failure moves to the next address, is
 * retried or ends the run, depending on its kind and on whether output has already gone to the
 * receiver.
 */
#include "app/core/llm/chat_backend.h"

#include "base/rt/rt.h"
#include "base/text.h"
#include "base/url_path.h"

#include <boost/asio/this_coro.hpp>
#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <unordered_map>

namespace halvet::llm {

namespace {

// ---- The streamed chunk. Missing keys take their defaults; a key of another type (null only where optional)
// makes the chunk unreadable.

struct ChatToolFnDelta {
    // Both are optional because a call is spread over several chunks, and a later fragment may
    // carry nothing but more argument text.
    std::optional<std::string> name;
    std::optional<std::string> arguments;
};
struct ChatToolCallDelta {
    // Says which call a fragment belongs to; fragments without an index all land in slot 0.
    std::uint32_t index = 0;
    std::optional<std::string> id;
    ChatToolFnDelta function;
};
struct ChatDelta {
    std::optional<std::string> content;
    std::vector<ChatToolCallDelta> tool_calls;
};
struct ChatChoice {
    ChatDelta delta;
    // Null or absent while the choice is still being streamed, so only a present value is acted
    // on.
    std::optional<std::string> finish_reason;
};
struct ChatPromptDetails {
    std::uint32_t cached_tokens = 0;
};
struct ChatUsage {
    std::uint32_t prompt_tokens = 0;
    std::uint32_t completion_tokens = 0;
    std::optional<ChatPromptDetails> prompt_tokens_details;
};
struct ChatError {
    std::string message;
};
// The three members are independent: a chunk may hold usage with no choices, or just an error.
struct ChatChunk {
    std::vector<ChatChoice> choices;
    std::optional<ChatUsage> usage;
    std::optional<ChatError> error;
};

// In this and the following descriptions each field is optional, so a chunk that brings only part
// of the structure still reads.
constexpr auto json_description(json::For<ChatToolFnDelta>) {
    return json::record<ChatToolFnDelta>("ChatToolFnDelta", json::field("name", &ChatToolFnDelta::name, json::optional),
                                         json::field("arguments", &ChatToolFnDelta::arguments, json::optional));
}
constexpr auto json_description(json::For<ChatToolCallDelta>) {
    return json::record<ChatToolCallDelta>("ChatToolCallDelta",
                                           json::field("index", &ChatToolCallDelta::index, json::optional),
                                           json::field("id", &ChatToolCallDelta::id, json::optional),
                                           json::field("function", &ChatToolCallDelta::function, json::optional));
}
constexpr auto json_description(json::For<ChatDelta>) {
    return json::record<ChatDelta>("ChatDelta", json::field("content", &ChatDelta::content, json::optional),
                                   json::field("tool_calls", &ChatDelta::tool_calls, json::optional));
}
constexpr auto json_description(json::For<ChatChoice>) {
    return json::record<ChatChoice>("ChatChoice", json::field("delta", &ChatChoice::delta, json::optional),
                                    json::field("finish_reason", &ChatChoice::finish_reason, json::optional));
}
constexpr auto json_description(json::For<ChatPromptDetails>) {
    return json::record<ChatPromptDetails>(
        "ChatPromptDetails", json::field("cached_tokens", &ChatPromptDetails::cached_tokens, json::optional));
}
constexpr auto json_description(json::For<ChatUsage>) {
    return json::record<ChatUsage>(
        "ChatUsage", json::field("prompt_tokens", &ChatUsage::prompt_tokens, json::optional),
        json::field("completion_tokens", &ChatUsage::completion_tokens, json::optional),
        json::field("prompt_tokens_details", &ChatUsage::prompt_tokens_details, json::optional));
}
constexpr auto json_description(json::For<ChatError>) {
    return json::record<ChatError>("ChatError", json::field("message", &ChatError::message, json::optional));
}
constexpr auto json_description(json::For<ChatChunk>) {
    return json::record<ChatChunk>("ChatChunk", json::field("choices", &ChatChunk::choices, json::optional),
                                   json::field("usage", &ChatChunk::usage, json::optional),
                                   json::field("error", &ChatChunk::error, json::optional));
}

// Maps a configured base, spelled exactly as given, to the endpoint that answered for it. `urls`
// may be touched only with `mutex` held.
struct UrlCache {
    std::mutex mutex;
    std::unordered_map<std::string, std::string> urls;
};

// A function-local static is built on first use, and the language makes that initialisation
// thread-safe.
UrlCache& url_cache() {
    static UrlCache cache;
    return cache;
}

void write_message(json::Writer& w, std::string_view role, std::string_view content) {
    w.begin_object();
    w.key("role");
    w.string(role);
    w.key("content");
    w.string(content);
    w.end_object();
}

// The instructions become the first message and the history follows in its own order, so a tool
// result stays behind the call it answers if the history has them that way.
void write_messages(json::Writer& w, const LLMRequest& request) {
    w.begin_array();
    write_message(w, "system", request.instructions);
    for (const LLMTurn& turn : request.history) {
        if (const auto* user = std::get_if<LLMTurn::User>(&turn.value)) {
            write_message(w, "user", user->text);
        } else if (const auto* answer = std::get_if<LLMTurn::AssistantText>(&turn.value)) {
            write_message(w, "assistant", answer->text);
        } else if (const auto* call = std::get_if<LLMTurn::ToolCall>(&turn.value)) {
            // Each call becomes an assistant message of its own, with null content and a
            // one-element tool_calls array. Its id is what the later "tool" message repeats as
            // tool_call_id.
            w.begin_object();
            w.key("role");
            w.string("assistant");
            w.key("content");
            w.null();
            w.key("tool_calls");
            w.begin_array();
            w.begin_object();
            w.key("id");
            w.string(call->call_id);
            w.key("type");
            w.string("function");
            w.key("function");
            w.begin_object();
            w.key("name");
            w.string(call->name);
            w.key("arguments");
            // Written as a JSON string, not as a nested object: the arguments are text that holds
            // JSON, the same form in which the stream delivers them.
            w.string(call->arguments);
            w.end_object();
            w.end_object();
            w.end_array();
            w.end_object();
        } else if (const auto* result = std::get_if<LLMTurn::ToolResult>(&turn.value)) {
            w.begin_object();
            w.key("role");
            w.string("tool");
            w.key("tool_call_id");
            w.string(result->call_id);
            w.key("content");
            w.string(result->output);
            w.end_object();
        }
        // Reasoning items belong to the Responses API: no message.
    }
    w.end_array();
}

void write_chat_tools(json::Writer& w, const std::vector<ToolDef>& tools) {
    w.begin_array();
    for (const ToolDef& tool : tools) {
        w.begin_object();
        w.key("type");
        w.string("function");
        w.key("function");
        w.begin_object();
        write_tool_members(w, tool);
        w.end_object();
        w.end_object();
    }
    w.end_array();
}

// The header's value when it holds only visible ASCII, blanks and tabs.
std::optional<std::string> readable_header(std::optional<std::string> value) {
    if (!value) {
        return std::nullopt;
    }
    // One control or non-ASCII byte rejects the whole value. run then treats the header as missing
    // and quotes it as "", so such bytes stay out of the error text.
    for (unsigned char c : *value) {
        if (c != '\t' && (c < 0x20 || c > 0x7e)) {
            return std::nullopt;
        }
    }
    return value;
}

// Decides whether an attempt may still be repeated. Usage does not count, so a stream that fails
// after nothing but usage can be started again without the receiver seeing text twice.
bool is_output(const LLMEvent& event) {
    return std::holds_alternative<LLMEvent::TextDelta>(event.value) ||
           std::holds_alternative<LLMEvent::ToolCall>(event.value);
}

}  // namespace

std::vector<std::string> chat_completions_candidates(std::string_view base) {
    const std::string trimmed(url_path::trimmed(text::trim(base)));
    if (trimmed.empty()) {
        return {};
    }
    if (trimmed.ends_with("/chat/completions")) {
        return {trimmed};
    }
    std::vector<std::string> out{trimmed + "/chat/completions"};
    if (!trimmed.ends_with("/v1")) {
        out.push_back(trimmed + "/v1/chat/completions");
    }
    return out;
}

std::optional<std::string> resolved_chat_url(std::string_view base) {
    auto& cache = url_cache();
    std::lock_guard lock(cache.mutex);
    auto it = cache.urls.find(std::string(base));
    if (it == cache.urls.end()) {
        return std::nullopt;
    }
    return it->second;
}

// A later call for the same base replaces the earlier endpoint.
void memoize_chat_url(std::string_view base, std::string url) {
    auto& cache = url_cache();
    std::lock_guard lock(cache.mutex);
    cache.urls[std::string(base)] = std::move(url);
}

std::string chat_request_body(std::string_view model, const LLMRequest& request) {
    json::Writer w;
    w.begin_object();
    w.key("model");
    w.string(model);
    w.key("messages");
    write_messages(w, request);
    w.key("max_tokens");
    w.integer(request.max_output_tokens);
    w.key("stream");
    w.boolean(true);
    // Asks the service to report token counts in the stream; handle_chat_frame turns them into a
    // Usage event.
    w.key("stream_options");
    w.begin_object();
    w.key("include_usage");
    w.boolean(true);
    w.end_object();
    // Without tools both members are left out, so tool_choice never appears without a tools array.
    // With tools present, tool_choice_none still lists them but tells the model not to call one.
    if (!request.tools.empty()) {
        w.key("tools");
        write_chat_tools(w, request.tools);
        w.key("tool_choice");
        w.string(request.tool_choice_none ? "none" : "auto");
    }
    // Written into each request, whatever model is named.
    w.key("thinking");
    w.begin_object();
    w.key("type");
    w.string("disabled");
    w.end_object();
    w.end_object();
    return w.take();
}

// The strings are moved out and the map is then cleared, so a second drain returns nothing. That
// lets the "tool_calls" finish, the "[DONE]" mark and the end of the body each drain without
// sending a call twice.
std::vector<LLMEvent> ChatStreamState::drain_tool_calls() {
    std::vector<LLMEvent> out;
    out.reserve(pending.size());
    for (auto& [index, call] : pending) {
        out.push_back(
            LLMEvent{LLMEvent::ToolCall{std::move(call.id), std::move(call.name), std::move(call.arguments)}});
    }
    pending.clear();
    return out;
}

// Works on one block's data and keeps what must outlast it in `state`, so the frames of an attempt
// have to come in stream order with the same state.
Result<std::vector<LLMEvent>> handle_chat_frame(std::string_view data, ChatStreamState& state) {
    // The end mark is not a JSON object, so it must be recognised before parsing; otherwise it
    // would be dropped as an unreadable chunk and its drain would be lost.
    if (data == "[DONE]") {
        return state.drain_tool_calls();
    }
    auto chunk = json::read<ChatChunk>(data);
    if (!chunk) {
        return std::vector<LLMEvent>();
    }
    // An error takes precedence: choices and usage in the same chunk are not looked at.
    if (chunk->error) {
        return err(chunk->error->message.empty() ? std::string("chat: stream error") : chunk->error->message);
    }
    std::vector<LLMEvent> out;
    for (ChatChoice& choice : chunk->choices) {
        if (choice.delta.content && !choice.delta.content->empty()) {
            out.push_back(LLMEvent{LLMEvent::TextDelta{std::move(*choice.delta.content)}});
        }
        for (ChatToolCallDelta& fragment : choice.delta.tool_calls) {
            // Creates the slot at the first fragment of an index. Id and name are replaced by
            // non-empty values, while arguments are appended: a fragment with id "c1", name "find"
            // and arguments "{", then one with only "}", give call c1, find, "{}".
            PendingToolCall& call = state.pending[fragment.index];
            if (fragment.id && !fragment.id->empty()) {
                call.id = std::move(*fragment.id);
            }
            if (fragment.function.name && !fragment.function.name->empty()) {
                call.name = std::move(*fragment.function.name);
            }
            if (fragment.function.arguments) {
                call.arguments += *fragment.function.arguments;
            }
        }
        // Comes after the fragments of this choice are merged, so a chunk with both the last
        // fragment and the finish reason releases complete calls. Other reasons leave the calls
        // pending for a later drain.
        if (choice.finish_reason) {
            if (*choice.finish_reason == "tool_calls") {
                for (auto& event : state.drain_tool_calls()) {
                    out.push_back(std::move(event));
                }
            }
            state.finish_reason = std::move(choice.finish_reason);
        }
    }
    // Stands outside the loop over choices, because usage may come in a chunk whose choices are
    // empty. Missing details count as 0 cached tokens.
    if (chunk->usage) {
        const std::uint32_t cached =
            chunk->usage->prompt_tokens_details ? chunk->usage->prompt_tokens_details->cached_tokens : 0;
        out.push_back(
            LLMEvent{LLMEvent::Usage{chunk->usage->prompt_tokens, cached, chunk->usage->completion_tokens, false}});
    }
    return out;
}

ChatCompletions::ChatCompletions(std::string base, std::string api_key, std::string model, NetOptions net)
    : m_base(std::move(base)), m_api_key(std::move(api_key)), m_model(std::move(model)), m_net(std::move(net)) {}

// Makes up to kMaxAttempts posts, one after another. Once text or a tool call has been sent
// nothing is repeated: a later stream failure goes out as an Error event and the result is still
// Ok. If the attempts end without output, the last error is both sent as an event and returned.
asio::awaitable<Result<Ok>> ChatCompletions::run(LLMRequest request, LLMEventSender events) {
    const auto executor = co_await asio::this_coro::executor;
    rt::Clock& clock = rt::clock_of(executor);
    // A remembered endpoint becomes the sole candidate, so there is no other path to fall back to
    // during this call.
    const auto cached = resolved_chat_url(m_base);
    const std::vector<std::string> candidates =
        cached ? std::vector<std::string>{*cached} : chat_completions_candidates(m_base);
    if (candidates.empty()) {
        std::string message = "chat: base URL is empty";
        // A receiver that is gone no longer wants it.
        (void)events.send(LLMEvent{LLMEvent::Error{message}});
        co_return std::unexpected(std::move(message));
    }
    // An address that does not parse fails each attempt like a transport error; one that parses must not carry
    // the key in clear.
    if (boost::urls::parse_absolute_uri(candidates.front())) {
        if (auto safe = check_credential_address(candidates.front(), "API key"); !safe) {
            co_return errf("build http client: {}", safe.error());
        }
    }
    // Built once and copied into each attempt, so a retry sends the same request.
    const std::string body = chat_request_body(m_model, request);
    LogSink* log = m_net.log;
    std::size_t candidate = 0;
    std::string last_error;
    bool emitted = false;
    for (unsigned attempts = 0; attempts < kMaxAttempts; ++attempts) {
        // The waits are 500 ms before the second attempt and 1000 ms before the third. Moving to
        // the other candidate uses up an attempt and waits too.
        if (attempts > 0) {
            co_await rt::sleep(clock, kRetryStep * attempts);
        }
        const std::string& url = candidates[candidate];
        const bool has_next = candidate + 1 < candidates.size();
        // The key goes in twice: inside the bearer header, and as the secret to be masked in an
        // error body.
        auto posting = post_exchange(url, body, bearer_headers(m_api_key), m_api_key, m_net, "chat http:", "chat");
        Exchange exchange = co_await std::move(posting);
        if (!exchange.response) {
            last_error = std::move(exchange.error);
            // A 404 suggests the wrong path, so the next candidate is tried. On the last candidate
            // it is neither a transport failure nor retryable, and the loop ends.
            if (exchange.status == 404 && has_next) {
                ++candidate;
                continue;
            }
            if (exchange.status == 0 || is_retryable_status(exchange.status)) {
                continue;
            }
            break;
        }
        net::HttpResponse& response = *exchange.response;
        const unsigned status = exchange.status;
        const auto content_type = readable_header(response.header("Content-Type"));
        // A 2xx answer of another type, such as an HTML page, also counts as the wrong path. The
        // prefix test admits parameters, as in "text/event-stream; charset=utf-8".
        if (!content_type || !content_type->starts_with("text/event-stream")) {
            last_error = fmt::format("chat {}: unexpected content-type \"{}\"", net::status_line(status),
                                     content_type.value_or(""));
            if (has_next) {
                ++candidate;
                continue;
            }
            break;
        }
        // With one candidate there is nothing to remember: it came from the cache or is the only
        // form of the base. The endpoint is stored before the stream is read, so a stream that
        // breaks later does not undo it.
        if (candidates.size() > 1) {
            memoize_chat_url(m_base, url);
        }
        // State and splitter are new for each attempt, so half-collected tool calls or a partial
        // block of a failed stream cannot mix with the next one.
        ChatStreamState state;
        net::SseBlockSplitter blocks(net::SseBlockEnds::LfLf);
        std::optional<std::string> stream_error;
        // Captures locals by reference, which holds because the reading is awaited to its end
        // within this iteration.
        std::function<bool(std::string_view)> on_block = [&](std::string_view block) {
            const std::string data = net::sse_data(block);
            // Blocks without data, such as keep-alive comments, are skipped and reading goes on.
            if (data.empty()) {
                return true;
            }
            auto handled = handle_chat_frame(data, state);
            if (!handled) {
                stream_error = std::move(handled.error());
                return false;
            }
            for (LLMEvent& event : *handled) {
                emitted = emitted || is_output(event);
                // A receiver that is gone no longer wants it.
                (void)events.send(std::move(event));
            }
            return true;
        };
        auto reading = read_blocks(response, blocks, std::move(on_block));
        // Cannot overwrite an error set by on_block: when the callback stops the loop, read_blocks
        // returns nullopt.
        if (auto failed = co_await std::move(reading)) {
            stream_error = fmt::format("chat stream: {}", *failed);
        }
        // The end of the body is enough for success, even without a "[DONE]" frame; calls still
        // pending are released here, ahead of Done.
        if (!stream_error) {
            for (LLMEvent& event : state.drain_tool_calls()) {
                emitted = true;
                // A receiver that is gone no longer wants it.
                (void)events.send(std::move(event));
            }
            llm_log(log, LogLevel::Info, "[halvet-chat] chat stream end: model={} finish={} emitted={}", m_model,
                    state.finish_reason.value_or("-"), emitted);
            // A receiver that is gone no longer wants it.
            (void)events.send(LLMEvent{LLMEvent::Done{}});
            co_return Ok{};
        }
        // Output is already with the receiver and a retry would repeat it, so the failure is
        // reported as an event instead.
        if (emitted) {
            // A receiver that is gone no longer wants it.
            (void)events.send(LLMEvent{LLMEvent::Error{std::move(*stream_error)}});
            co_return Ok{};
        }
        // Nothing was sent yet, so the next attempt starts afresh on the same candidate.
        last_error = std::move(*stream_error);
    }
    // A receiver that is gone no longer wants it.
    (void)events.send(LLMEvent{LLMEvent::Error{last_error}});
    co_return std::unexpected(std::move(last_error));
}

}  // namespace halvet::llm
