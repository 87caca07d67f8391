/*
 * Turns raw service messages into events, writes the diagnostic trace, and keeps a segment's
 * detected language current before the segment is emitted. A reader parses each text with
 * parse_service_event, hands the result to EventTrace::event, and reads fields through accessors
 * that treat a wrong type like a missing field. The emit helpers modify the SegmentState they are
 * given, because they store the detected language in it first.
 */
#include "model-sdk/providers/openai_realtime/reader_common.h"

#include "base/text.h"
#include "model-sdk/log.h"
#include "model-sdk/providers/openai_realtime/sentence.h"

#include <fmt/format.h>

namespace halvet::openai_realtime {

void write_trace_line(TraceSink sink, std::string_view line) {
    // The line is passed as an argument, not as the format string, so braces in service JSON are
    // printed as they are.
    log_to(sink_or_process(sink), LogLevel::Info, kProviderTraceTarget, "{}", line);
}

// The view points into `body`: it is valid only while this event lives and its body is unchanged.
// An empty result can also mean that the string itself is empty; has_field tells the two apart.
std::string_view ServiceEvent::string_field(std::string_view key) const {
    if (!body.is_object()) {
        return {};
    }
    auto it = body.find(key);
    if (it == body.end() || !it->is_string()) {
        return {};
    }
    return it->get_ref<const std::string&>();
}

bool ServiceEvent::has_field(std::string_view key) const {
    return body.is_object() && body.contains(key);
}

std::string ServiceEvent::error_message() const {
    if (body.is_object()) {
        auto error = body.find("error");
        if (error != body.end() && error->is_object()) {
            auto text = error->find("message");
            if (text != error->end() && text->is_string()) {
                return text->get<std::string>();
            }
        }
    }
    return "unknown";
}

std::optional<ServiceEvent> parse_service_event(std::string_view text, LogSink* log) {
    auto parsed = json::parse(text);
    if (!parsed) {
        provider_log(log, LogLevel::Warn, "openai parse json failed: {} body={}", parsed.error(), text);
        return std::nullopt;
    }
    ServiceEvent event{std::move(*parsed), {}};
    // The body has to be in place first, since string_field reads it; the copy keeps `type`
    // independent of the body.
    event.type = std::string(event.string_field("type"));
    return event;
}

std::uint64_t whole_millis(TimePoint from, TimePoint to) {
    // Without this test a negative difference would wrap to a huge unsigned number.
    if (to <= from) {
        return 0;
    }
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

std::uint64_t whole_seconds(TimePoint from, TimePoint to) {
    return whole_millis(from, to) / 1000;
}

void EventTrace::event(TimePoint now, const ServiceEvent& event, std::string_view count_key,
                       std::string_view log_context, LogSink* log) {
    const bool noteworthy = event.type.find("error") != std::string::npos || event.type.ends_with(".failed");
    if (!noteworthy && m_logged >= kTracedEvents) {
        return;
    }
    // Noteworthy events use up the budget too: with 5 errors among the first 30 events, only 25
    // ordinary ones are traced.
    ++m_logged;
    std::string chars;
    if (event.body.is_object()) {
        auto it = event.body.find(count_key);
        if (it != event.body.end() && it->is_string()) {
            chars = fmt::format(" ({} chars)", text::code_point_count(it->get_ref<const std::string&>()));
        }
    }
    line(fmt::format("+{}ms {}{}", whole_millis(m_started, now), event.type, chars));
    if (noteworthy) {
        const std::string body = json::write_compact(event.body);
        line(fmt::format("event body: {}", body));
        provider_log(log, LogLevel::Error, "{} {}: {}", log_context, event.type, body);
    }
}

void EventTrace::line(std::string_view text) const {
    write_trace_line(m_sink, fmt::format("{} {}", m_prefix, text));
}

void settle_source_lang(SegmentState& state) {
    state.source_lang = script_lang(state.source);
}

void flush_final(SegmentState& state, const EventSink& sink, SegmentationMode mode, Lang target,
                 std::uint64_t unix_ms) {
    settle_source_lang(state);
    state.flush_as_final(sink, mode, target, unix_ms);
}

void emit_partial(SegmentState& state, const EventSink& sink, SegmentationMode mode, Lang target,
                  std::uint64_t unix_ms) {
    settle_source_lang(state);
    state.emit_partial(sink, mode, target, unix_ms, state.source, state.translation);
}

bool long_enough_to_cut(std::string_view text) {
    // Counts code points, not bytes: 12 Chinese characters pass although they take 36 bytes, and
    // surrounding white space does not help.
    return text::code_point_count(text::trim(text)) >= kMinCutChars;
}

}  // namespace halvet::openai_realtime
