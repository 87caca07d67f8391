/*
 * Sends one generation request to the Sorvi voice gateway with the account's access token and
 * turns the reply's frames into LLMEvents. The run takes the token, works out and checks the
 * address, posts the body, and hands each block to parse_sorvi_sse_frame, which sends the events
 * and tells whether the answer is complete. The run succeeds only if some frame said so before the
 * stream ended. Error frames, HTTP error statuses and a missing end are both sent as an event and
 * returned; the other failures are only returned.
 */
#include "app/core/llm/sorvi_cloud_backend.h"

#include "model-sdk/net/sse.h"
#include "model-sdk/providers/sorvi_voice/gateway_url.h"

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include <functional>
#include <limits>

namespace halvet::llm {

namespace {

// A missing key or a value that is not a string gives an empty string. The frame must be an
// object, which parse_sorvi_sse_frame checks before it calls this.
std::string text_member(json::ValueRef frame, std::string_view key) {
    auto value = frame.find(key);
    return value && value->is_string() ? std::string(value->string()) : std::string();
}

// A count of a usage frame: a non-negative integer that fits, else 0.
std::uint32_t count_member(json::ValueRef frame, std::string_view key) {
    auto value = frame.find(key);
    if (!value || value->type() != json::Type::unsigned_integer) {
        return 0;
    }
    const std::uint64_t count = value->unsigned_integer();
    // A count beyond 32 bits becomes 0 instead of wrapping: a plain cast would turn 4294967297
    // into 1.
    return count <= std::numeric_limits<std::uint32_t>::max() ? static_cast<std::uint32_t>(count) : 0;
}

void send(const LLMEventSender& events, LLMEvent event) {
    // A receiver that is gone no longer wants it.
    (void)events.send(std::move(event));
}

}  // namespace

// Unlike the Responses body, this one always has the same keys: an empty tool list is written as
// an empty array and a missing cache key as null. The request's own store setting is not
// consulted, as store is always false.
std::string sorvi_request_body(const LLMRequest& request) {
    json::Writer w;
    w.begin_object();
    w.key("task");
    w.string("meeting_intelligence");
    w.key("instructions");
    w.string(request.instructions);
    w.key("history");
    w.value(request.history);
    w.key("tools");
    w.begin_array();
    for (const ToolDef& tool : request.tools) {
        w.begin_object();
        write_tool_members(w, tool);
        w.end_object();
    }
    w.end_array();
    w.key("max_output_tokens");
    w.integer(request.max_output_tokens);
    w.key("prompt_cache_key");
    if (request.prompt_cache_key) {
        w.string(*request.prompt_cache_key);
    } else {
        w.null();
    }
    w.key("store");
    w.boolean(false);
    w.key("include");
    w.value(request.include);
    w.key("tool_choice");
    w.string(request.tool_choice_none ? "none" : "auto");
    w.key("stream");
    w.boolean(true);
    w.end_object();
    return w.take();
}

Result<bool> parse_sorvi_sse_frame(std::string_view block, const LLMEventSender& events) {
    auto data = net::sse_joined_data(block);
    if (!data) {
        return std::unexpected(std::move(data.error()));
    }
    // Tested before parsing, since the marker is not JSON.
    if (*data == "[DONE]") {
        send(events, LLMEvent{LLMEvent::Done{}});
        return true;
    }
    if (data->empty()) {
        return false;
    }
    auto doc = json::Document::parse(*data);
    // Broken JSON ends the run here, while a well-formed frame that is no object, or has no type
    // or an unknown one, is passed over.
    if (!doc) {
        return errf("Sorvi SSE JSON: {}", doc.error());
    }
    const json::ValueRef frame = doc->root();
    if (!frame.is_object()) {
        return false;
    }
    const auto type_value = frame.find("type");
    if (!type_value || !type_value->is_string()) {
        return false;
    }
    const std::string_view type = type_value->string();
    if (type == "text_delta") {
        if (auto delta = frame.find("delta"); delta && delta->is_string()) {
            send(events, LLMEvent{LLMEvent::TextDelta{std::string(delta->string())}});
        }
    } else if (type == "tool_call") {
        // A tool call arrives whole in one frame, so nothing has to be kept between frames.
        send(events, LLMEvent{LLMEvent::ToolCall{text_member(frame, "call_id"), text_member(frame, "name"),
                                                 text_member(frame, "arguments")}});
    } else if (type == "reasoning") {
        json::Value item;
        if (auto value = frame.find("item")) {
            // An unreadable item stays empty, which the reasoning summary tolerates.
            (void)value->read(item);
        }
        send(events, LLMEvent{LLMEvent::Reasoning{std::move(item)}});
    } else if (type == "usage") {
        send(events,
             LLMEvent{LLMEvent::Usage{count_member(frame, "input_tokens"), count_member(frame, "cached_input_tokens"),
                                      count_member(frame, "output_tokens"), false}});
    } else if (type == "done") {
        send(events, LLMEvent{LLMEvent::Done{}});
        return true;
    } else if (type == "error") {
        auto message = frame.find("message");
        std::string text =
            message && message->is_string() ? std::string(message->string()) : std::string("Sorvi generation failed");
        // The event gets a copy, because the same text is moved into the result on the next line.
        send(events, LLMEvent{LLMEvent::Error{text}});
        return std::unexpected(std::move(text));
    }
    return false;
}

// Fills in both defaults so that run can call the account and the base override without testing
// them.
SorviCloudBackend::SorviCloudBackend(SorviCloudOptions options) : m_options(std::move(options)) {
    if (!m_options.base_override) {
        m_options.base_override = sorvi_voice::voice_base_from_environment;
    }
    if (!m_options.account) {
        m_options.account = std::make_shared<sorvi_voice::SignedOutAccount>();
    }
}

asio::awaitable<Result<Ok>> SorviCloudBackend::run(LLMRequest request, LLMEventSender events) {
    LogSink* log = m_options.net.log;
    // Asked for on every call, so a changed sign-in counts from the next one. Without a token no
    // request is made.
    auto fetching = m_options.account->access_token();
    auto token = co_await std::move(fetching);
    if (!token) {
        co_return std::unexpected(token.error().to_string());
    }
    // Kept in a local because voice_base is given a view into this string.
    const auto override_value = m_options.base_override();
    const auto base =
        sorvi_voice::voice_base(override_value ? std::optional<std::string_view>(*override_value) : std::nullopt, log);
    auto url = sorvi_voice::proxy_http_url(base, sorvi_voice::kTextGeneratePath);
    if (!url) {
        co_return std::unexpected(std::move(url.error()));
    }
    // Has to pass before the token is put into a header for this address.
    if (auto safe = check_credential_address(*url, "access token"); !safe) {
        co_return std::unexpected(std::move(safe.error()));
    }
    auto headers = bearer_headers(*token);
    headers.push_back({"Accept", "text/event-stream"});
    auto posting = post_exchange(*url, sorvi_request_body(request), std::move(headers), *token, m_options.net,
                                 "Sorvi generate HTTP:", "Sorvi generate");
    Exchange exchange = co_await std::move(posting);
    if (!exchange.response) {
        // Only a failure that has an HTTP status is also sent as an event.
        if (exchange.status != 0) {
            send(events, LLMEvent{LLMEvent::Error{exchange.error}});
        }
        co_return std::unexpected(std::move(exchange.error));
    }
    net::HttpResponse& response = *exchange.response;
    net::SseBlockSplitter blocks(net::SseBlockEnds::LfLfOrCrLfCrLf);
    bool done = false;
    std::optional<std::string> frame_error;
    auto handle = [&](std::string_view block) {
        auto parsed = parse_sorvi_sse_frame(block, events);
        if (!parsed) {
            frame_error = std::move(parsed.error());
            return false;
        }
        // Stays true once set, so a later frame that completes nothing cannot undo it. Reading
        // goes on to the end of the stream.
        done = done || *parsed;
        return true;
    };
    // The copy shares done and frame_error by reference with handle, which is needed again for the
    // rest below.
    std::function<bool(std::string_view)> on_block = handle;
    auto reading = read_blocks(response, blocks, std::move(on_block));
    if (auto failed = co_await std::move(reading)) {
        co_return errf("Sorvi generate stream: {}", *failed);
    }
    if (!frame_error) {
        // The last frame may lack its closing blank line and so never come out as a block. If that
        // frame is the "done" one, dropping it would make a complete answer fail the test below.
        if (const std::string rest = blocks.take_rest(); !rest.empty()) {
            handle(rest);
        }
    }
    if (frame_error) {
        co_return std::unexpected(std::move(*frame_error));
    }
    // A stream cut off in the middle can end without a read error; this keeps a partial answer
    // from passing as a whole one.
    if (!done) {
        std::string message = "Sorvi generate stream ended before done";
        send(events, LLMEvent{LLMEvent::Error{message}});
        co_return std::unexpected(std::move(message));
    }
    co_return Ok{};
}

}  // namespace halvet::llm
