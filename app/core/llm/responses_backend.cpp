/*
 * Runs one generation against the OpenAI Responses API: the request is written as a JSON body,
 * posted, and the reply read as a stream of server-sent event blocks. An AttemptReader made for
 * each attempt decodes a block by its type key into a small record and sends the matching LLMEvent
 * to the caller. The streamed flag belongs to the run and is set through the reader; while it is
 * false a broken stream may be tried again, and once it is true the error goes to the caller
 * instead. Done comes from the run itself, after reading has ended without an error.
 */
#include "app/core/llm/responses_backend.h"

#include "base/rt/rt.h"
#include "base/text.h"
#include "base/url_path.h"

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include <chrono>
#include <map>
#include <utility>

namespace halvet::llm {

// The three keys are optional, so an error object that carries just a code or a type still reads;
// into_display_message then makes its text from what is there.
constexpr auto json_description(json::For<SseError>) {
    return json::record<SseError>("SseError", json::field("message", &SseError::message, json::optional),
                                  json::field("type", &SseError::type, json::optional),
                                  json::field("code", &SseError::code, json::optional));
}

namespace {

// ---- The events of the stream. Missing keys read as empty or zero; a key of another type makes the event
// unreadable.

struct SseItem {
    std::string type;
    std::string id;
    // Differs from id: later argument events name the item by id, while the tool's output has to
    // be sent back under call_id.
    std::string call_id;
    std::string name;
};
struct OutputTextDelta {
    std::string delta;
};
struct OutputItemAdded {
    SseItem item;
};
// The item stays raw JSON because a reasoning item is passed on whole, and write_input writes a
// reasoning turn's item back as it stands. Reading it into a fixed record would drop the keys that
// record does not name.
struct OutputItemDone {
    json::Value item;
};
// Has no call id of its own; AttemptReader::tool_call looks it up by item_id among the items
// announced earlier.
struct FnArgsDone {
    std::string item_id;
    std::string name;
    std::string arguments;
};
struct SseInputDetails {
    std::uint32_t cached_tokens = 0;
};
struct SseUsage {
    std::uint32_t input_tokens = 0;
    std::uint32_t output_tokens = 0;
    // Absent details count as zero cached tokens in AttemptReader::usage.
    std::optional<SseInputDetails> input_tokens_details;
};
struct SseCompleted {
    std::optional<SseUsage> usage;
};
struct Completed {
    SseCompleted response;
};
struct SseFailed {
    std::optional<SseError> error;
};
struct Failed {
    SseFailed response;
};
// The text may sit at the top level or inside error; responses_sse_error_message tries them in
// that order.
struct ErrorEvent {
    std::string message;
    std::optional<SseError> error;
};

constexpr auto json_description(json::For<SseItem>) {
    return json::record<SseItem>(
        "SseItem", json::field("type", &SseItem::type, json::optional), json::field("id", &SseItem::id, json::optional),
        json::field("call_id", &SseItem::call_id, json::optional), json::field("name", &SseItem::name, json::optional));
}
constexpr auto json_description(json::For<OutputTextDelta>) {
    return json::record<OutputTextDelta>("OutputTextDelta",
                                         json::field("delta", &OutputTextDelta::delta, json::optional));
}
constexpr auto json_description(json::For<OutputItemAdded>) {
    return json::record<OutputItemAdded>("OutputItemAdded", json::field("item", &OutputItemAdded::item));
}
constexpr auto json_description(json::For<OutputItemDone>) {
    return json::record<OutputItemDone>("OutputItemDone", json::field("item", &OutputItemDone::item));
}
constexpr auto json_description(json::For<FnArgsDone>) {
    return json::record<FnArgsDone>("FnArgsDone", json::field("item_id", &FnArgsDone::item_id, json::optional),
                                    json::field("name", &FnArgsDone::name, json::optional),
                                    json::field("arguments", &FnArgsDone::arguments, json::optional));
}
constexpr auto json_description(json::For<SseInputDetails>) {
    return json::record<SseInputDetails>("SseInputDetails",
                                         json::field("cached_tokens", &SseInputDetails::cached_tokens, json::optional));
}
constexpr auto json_description(json::For<SseUsage>) {
    return json::record<SseUsage>("SseUsage", json::field("input_tokens", &SseUsage::input_tokens, json::optional),
                                  json::field("output_tokens", &SseUsage::output_tokens, json::optional),
                                  json::field("input_tokens_details", &SseUsage::input_tokens_details, json::optional));
}
constexpr auto json_description(json::For<SseCompleted>) {
    return json::record<SseCompleted>("SseCompleted", json::field("usage", &SseCompleted::usage, json::optional));
}
constexpr auto json_description(json::For<Completed>) {
    return json::record<Completed>("Completed", json::field("response", &Completed::response));
}
constexpr auto json_description(json::For<SseFailed>) {
    return json::record<SseFailed>("SseFailed", json::field("error", &SseFailed::error, json::optional));
}
constexpr auto json_description(json::For<Failed>) {
    return json::record<Failed>("Failed", json::field("response", &Failed::response));
}
constexpr auto json_description(json::For<ErrorEvent>) {
    return json::record<ErrorEvent>("ErrorEvent", json::field("message", &ErrorEvent::message, json::optional),
                                    json::field("error", &ErrorEvent::error, json::optional));
}

// Gives none when the record cannot be read, so one key of the wrong type drops that event as a
// whole and no half-filled record reaches the caller.
template <typename T>
std::optional<T> read_event(json::ValueRef root) {
    T out{};
    if (!root.read(out)) {
        return std::nullopt;
    }
    return out;
}

// ---- The request body

void write_input(json::Writer& w, const std::vector<LLMTurn>& history) {
    w.begin_array();
    for (const LLMTurn& turn : history) {
        std::visit(
            [&](const auto& t) {
                using T = std::decay_t<decltype(t)>;
                // A reasoning item is already a complete input element, so it goes in without an
                // object around it. The return leaves the visitor for this turn alone; the loop
                // goes on with the next one.
                if constexpr (std::is_same_v<T, LLMTurn::Reasoning>) {
                    w.value(t.item);
                    return;
                } else {
                    w.begin_object();
                    // The branches must be resolved at compile time, since each turn type has
                    // different members and the others would not compile.
                    if constexpr (std::is_same_v<T, LLMTurn::User> || std::is_same_v<T, LLMTurn::AssistantText>) {
                        w.key("role");
                        w.string(std::is_same_v<T, LLMTurn::User> ? "user" : "assistant");
                        w.key("content");
                        w.string(t.text);
                    } else if constexpr (std::is_same_v<T, LLMTurn::ToolCall>) {
                        w.key("type");
                        w.string("function_call");
                        w.key("call_id");
                        w.string(t.call_id);
                        w.key("name");
                        w.string(t.name);
                        w.key("arguments");
                        // The arguments are JSON text held in a string and are written as a
                        // string, not as a nested object.
                        w.string(t.arguments);
                    } else {
                        // Takes whatever turn type is left, so a new alternative without call_id
                        // and output fails to compile here instead of being sent in a wrong shape.
                        // The call_id repeats that of the function_call it answers.
                        w.key("type");
                        w.string("function_call_output");
                        w.key("call_id");
                        w.string(t.call_id);
                        w.key("output");
                        w.string(t.output);
                    }
                    w.end_object();
                }
            },
            turn.value);
    }
    w.end_array();
}

// The type key stands beside the tool's own members in one flat object, with write_tool_members
// filling in the rest.
void write_response_tools(json::Writer& w, const std::vector<ToolDef>& tools) {
    w.begin_array();
    for (const ToolDef& tool : tools) {
        w.begin_object();
        w.key("type");
        w.string("function");
        write_tool_members(w, tool);
        w.end_object();
    }
    w.end_array();
}

// ---- One attempt's reading

class AttemptReader {
public:
    AttemptReader(LLMEventSender& events, bool& streamed, LogSink* log)
        : m_events(events), m_streamed(streamed), m_log(log) {}

    // The stream error of this block, if it ends the attempt.
    std::optional<std::string> handle(std::string_view block) {
        const std::string data = net::sse_data(block);
        // The end marker is not JSON, and an empty block carries no event, so both are left before
        // the parser sees them.
        if (data.empty() || data == "[DONE]") {
            return std::nullopt;
        }
        auto doc = json::Document::parse(data);
        // A block that is not JSON is skipped and the stream goes on; so is one whose root is no
        // object or whose type is not a string.
        if (!doc) {
            return std::nullopt;
        }
        const json::ValueRef root = doc->root();
        const auto type_value = root.is_object() ? root.find("type") : std::nullopt;
        if (!type_value || !type_value->is_string()) {
            return std::nullopt;
        }
        // A view, not a copy: doc has to stay alive until the branches below are done.
        const std::string_view type = type_value->string();
        if (type == "response.output_text.delta") {
            // An empty delta is not sent, which also keeps it from marking the run as streamed and
            // so ruling out a retry.
            if (auto event = read_event<OutputTextDelta>(root); event && !event->delta.empty()) {
                send(LLMEvent{LLMEvent::TextDelta{std::move(event->delta)}}, true);
            }
        } else if (type == "response.output_item.added") {
            if (auto event = read_event<OutputItemAdded>(root); event && event->item.type == "function_call") {
                // Nothing is sent yet, because the arguments are still to come. The call id and
                // name wait under the item id until the matching arguments event picks them up.
                m_pending[event->item.id] = {std::move(event->item.call_id), std::move(event->item.name)};
            }
        } else if (type == "response.output_item.done") {
            // Other finished items are ignored here: text has already gone out as deltas, and
            // function calls go out with their arguments event.
            if (auto event = read_event<OutputItemDone>(root); event && is_reasoning_item(event->item)) {
                send(LLMEvent{LLMEvent::Reasoning{std::move(event->item)}}, true);
            }
        } else if (type == "response.function_call_arguments.done") {
            if (auto event = read_event<FnArgsDone>(root)) {
                tool_call(std::move(*event));
            }
        } else if (type == "response.completed") {
            // Sends the token counts and no Done; a completed response without usage sends nothing
            // at all.
            if (auto event = read_event<Completed>(root); event && event->response.usage) {
                usage(*event->response.usage);
            }
        } else if (type == "response.failed") {
            if (auto event = read_event<Failed>(root)) {
                std::optional<std::string> shown;
                if (event->response.error) {
                    shown = event->response.error->into_display_message();
                }
                // The returned text makes run stop reading. The fixed text stands in when the
                // error is absent or all its fields are blank.
                return shown.value_or("responses: failed");
            }
        } else if (type == "error") {
            if (auto event = read_event<ErrorEvent>(root)) {
                return responses_sse_error_message(event->message, event->error, data, m_log);
            }
        }
        return std::nullopt;
    }

private:
    static bool is_reasoning_item(const json::Value& item) {
        if (!item.is_object()) {
            return false;
        }
        auto type = item.find("type");
        return type != item.end() && type->is_string() && type->get_ref<const std::string&>() == "reasoning";
    }

    // Output (text, reasoning, tool calls) marks the run as streamed: it is not retried after that.
    void send(LLMEvent event, bool is_output) {
        // A receiver that is gone no longer wants it.
        (void)m_events.send(std::move(event));
        // Once set, the flag stays set: a Usage event after text must not make the run retryable
        // again.
        m_streamed = m_streamed || is_output;
    }

    // Joins the finished arguments with the call announced earlier. With "fc_1" pending as
    // ("call_9", "search"), an event for item "fc_1" without a name gives call_id "call_9" and
    // name "search"; a name in the event itself wins over the pending one. If no such item is
    // pending, the item id serves as the call id, so the call still goes out. The entry is erased,
    // since its strings have been moved from.
    void tool_call(FnArgsDone done) {
        LLMEvent::ToolCall call;
        auto entry = m_pending.find(done.item_id);
        if (entry != m_pending.end()) {
            call.call_id = std::move(entry->second.first);
            call.name = done.name.empty() ? std::move(entry->second.second) : std::move(done.name);
            m_pending.erase(entry);
        } else {
            call.call_id = done.item_id;
            call.name = std::move(done.name);
        }
        call.arguments = std::move(done.arguments);
        send(LLMEvent{std::move(call)}, true);
    }

    // The percentage is for the log only and rounds down: 300 cached of 1200 input tokens gives
    // 25. Zero input tokens gives 0 instead of a division by zero. The product is taken in 64 bits
    // because in 32 bits it would overflow from 42,949,673 cached tokens on.
    void usage(const SseUsage& usage) {
        const std::uint32_t cached = usage.input_tokens_details ? usage.input_tokens_details->cached_tokens : 0;
        const std::uint64_t percent =
            usage.input_tokens == 0 ? 0 : std::uint64_t{cached} * 100 / std::uint64_t{usage.input_tokens};
        llm_log(m_log, LogLevel::Info, "[halvet-chat] cache {}/{} input tokens ({}%) out={}", cached,
                usage.input_tokens, percent, usage.output_tokens);
        // Counts are not output, so they leave the streamed flag alone.
        send(LLMEvent{LLMEvent::Usage{usage.input_tokens, cached, usage.output_tokens, true}}, false);
    }

    // Both references point at objects of the run, which must outlive this reader; run reads the
    // flag after the reader has handled the stream.
    LLMEventSender& m_events;
    bool& m_streamed;
    LogSink* m_log;
    std::map<std::string, std::pair<std::string, std::string>> m_pending;  // item id -> (call id, name)
};

std::string trimmed(std::string_view text) {
    return std::string(text::trim(text));
}

}  // namespace

// Fields of nothing but whitespace count as missing. A message "Slow down" with code "rate_limit"
// and a blank type gives "Slow down (code=rate_limit)"; without the message the code alone gives
// "responses: rate_limit", and the type is used only when the code is blank too.
std::optional<std::string> SseError::into_display_message() const {
    const std::string shown = trimmed(message);
    const std::string shown_code = trimmed(code);
    const std::string shown_type = trimmed(type);
    if (!shown.empty()) {
        std::vector<std::string> parts;
        if (!shown_code.empty()) {
            parts.push_back(fmt::format("code={}", shown_code));
        }
        if (!shown_type.empty()) {
            parts.push_back(fmt::format("type={}", shown_type));
        }
        if (parts.empty()) {
            return shown;
        }
        return fmt::format("{} ({})", shown, fmt::join(parts, ", "));
    }
    if (!shown_code.empty()) {
        return fmt::format("responses: {}", shown_code);
    }
    if (!shown_type.empty()) {
        return fmt::format("responses: {}", shown_type);
    }
    return std::nullopt;
}

// A message at the top level is returned alone, without the code or type of the nested error. The
// raw data goes to the log, not into the returned text, and only when neither place yields a text.
std::string responses_sse_error_message(std::string_view message, const std::optional<SseError>& error,
                                        std::string_view data, LogSink* log) {
    if (std::string shown = trimmed(message); !shown.empty()) {
        return shown;
    }
    if (error) {
        if (auto shown = error->into_display_message()) {
            return std::move(*shown);
        }
    }
    llm_log(log, LogLevel::Warn, "[halvet-responses] stream error event without message: {}", data);
    return "responses: stream error";
}

std::string responses_request_body(std::string_view model, const LLMRequest& request) {
    const bool reasoning = is_reasoning_model(model);
    json::Writer w;
    w.begin_object();
    w.key("model");
    w.string(model);
    w.key("instructions");
    w.string(request.instructions);
    w.key("input");
    write_input(w, request.history);
    w.key("max_output_tokens");
    w.integer(request.max_output_tokens);
    w.key("stream");
    w.boolean(true);
    // A reasoning model gets low effort and low verbosity and no temperature; the others get a
    // temperature and neither of those keys.
    if (reasoning) {
        w.key("reasoning");
        w.begin_object();
        w.key("effort");
        w.string("low");
        w.end_object();
        w.key("text");
        w.begin_object();
        w.key("verbosity");
        w.string("low");
        w.end_object();
    } else {
        w.key("temperature");
        w.f64(0.3);
    }
    // tool_choice is written only along with a tool list. The optional keys below are likewise
    // left out when unset, not written as null.
    if (!request.tools.empty()) {
        w.key("tools");
        write_response_tools(w, request.tools);
        w.key("tool_choice");
        w.string(request.tool_choice_none ? "none" : "auto");
    }
    if (request.prompt_cache_key) {
        w.key("prompt_cache_key");
        w.string(*request.prompt_cache_key);
    }
    if (request.store) {
        w.key("store");
        w.boolean(*request.store);
    }
    if (!request.include.empty()) {
        w.key("include");
        w.value(request.include);
    }
    w.end_object();
    return w.take();
}

OpenAIResponses::OpenAIResponses(std::string api_key, std::string model, ResponsesOptions options)
    : m_api_key(std::move(api_key)), m_model(std::move(model)), m_options(std::move(options)) {}

std::uint32_t OpenAIResponses::complete_limit() const {
    return is_reasoning_model(m_model) ? kCompleteLimit : 200;
}

asio::awaitable<Result<Ok>> OpenAIResponses::run(LLMRequest request, LLMEventSender events) {
    const auto executor = co_await asio::this_coro::executor;
    rt::Clock& clock = rt::clock_of(executor);
    const std::string url = url_path::join(m_options.base, kResponsesPath);
    // Comes before any request, because each attempt sends the API key to this address. A refusal
    // is only returned; no event is sent for it.
    if (auto safe = check_credential_address(url, "API key"); !safe) {
        co_return errf("build http client: {}", safe.error());
    }
    // Built once and posted unchanged by every attempt.
    const std::string body = responses_request_body(m_model, request);
    LogSink* log = m_options.net.log;
    std::string last_error;
    bool streamed = false;
    for (unsigned attempts = 0;; ++attempts) {
        // Tested before the pause, so the last failure is reported without another wait. Each path
        // that comes back here has set last_error first.
        if (attempts == kMaxAttempts) {
            // A receiver that is gone no longer wants it.
            (void)events.send(LLMEvent{LLMEvent::Error{last_error}});
            co_return std::unexpected(std::move(last_error));
        }
        if (attempts > 0) {
            // The pause grows with the attempt: none before the first, one kRetryStep before the
            // second, two before the third.
            co_await rt::sleep(clock, kRetryStep * attempts);
        }
        auto posting = post_exchange(url, body, bearer_headers(m_api_key), m_api_key, m_options.net,
                                     "responses http:", "responses");
        Exchange exchange = co_await std::move(posting);
        if (!exchange.response) {
            last_error = std::move(exchange.error);
            // Status 0 stands for an exchange that failed without an HTTP status; it is retried
            // like the retryable statuses. Any other status ends the run at once.
            if (exchange.status == 0 || is_retryable_status(exchange.status)) {
                continue;
            }
            // A receiver that is gone no longer wants it.
            (void)events.send(LLMEvent{LLMEvent::Error{last_error}});
            co_return std::unexpected(std::move(last_error));
        }
        net::HttpResponse& response = *exchange.response;
        // New for each attempt, so tool calls left pending by a broken stream cannot mix with
        // those of the next.
        AttemptReader reader(events, streamed, log);
        net::SseBlockSplitter blocks(net::SseBlockEnds::LfLf);
        std::optional<std::string> stream_error;
        std::function<bool(std::string_view)> on_block = [&](std::string_view block) {
            stream_error = reader.handle(block);
            // False stops the reading, so the first error reported by the reader is the one kept.
            return !stream_error;
        };
        auto reading = read_blocks(response, blocks, std::move(on_block));
        if (auto failed = co_await std::move(reading)) {
            stream_error = fmt::format("responses stream: {}", *failed);
        }
        if (!stream_error) {
            // A receiver that is gone no longer wants it.
            (void)events.send(LLMEvent{LLMEvent::Done{}});
            co_return Ok{};
        }
        llm_log(log, LogLevel::Warn, "[halvet-responses] stream error: {}", *stream_error);
        // Nothing has reached the caller as output, so starting over cannot repeat text or tool
        // calls. After output the attempt is final, and the error goes out as an event in place of
        // Done.
        if (!streamed) {
            last_error = std::move(*stream_error);
            continue;
        }
        // A receiver that is gone no longer wants it.
        (void)events.send(LLMEvent{LLMEvent::Error{std::move(*stream_error)}});
        co_return Ok{};
    }
}

}  // namespace halvet::llm
