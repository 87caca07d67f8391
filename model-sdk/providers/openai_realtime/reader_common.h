// What the two OpenAI readers share: the diagnostic trace lines, the parsed service event, and the
// segment cut helpers.
//
//   ServiceEvent event = parse_service_event(text, log);      // nullopt: unparseable, already logged
//   EventTrace trace("[halvet-translate]", started, &sink);   // nullptr: the process-wide log
//   trace.event(now, event, "openai translate", log);          // first 30 events, and every noteworthy one
//
// One owner (a reader task); no locking.
#pragma once

#include "base/json/json.h"
#include "base/log_sink.h"
#include "base/rt/clock.h"
#include "model-sdk/segment.h"
#include "types/lang.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace halvet::openai_realtime {

using rt::Duration;
using rt::TimePoint;

inline constexpr std::string_view kTranslateTracePrefix = "[halvet-translate]";
inline constexpr std::string_view kTranscribeTracePrefix = "[halvet-transcribe]";

// Where the diagnostic lines ("[halvet-translate] ...") go: info lines under kProviderTraceTarget, into this sink
// or, when null, the process-wide log (which mirrors them to standard error).
using TraceSink = LogSink*;

void write_trace_line(TraceSink sink, std::string_view line);

// Segments are cut at a sentence end only this long after the previous cut of the same stream.
inline constexpr Duration kMinCutInterval = std::chrono::milliseconds(800);
// ... and only once they hold this many characters.
inline constexpr std::size_t kMinCutChars = 12;
inline constexpr Duration kWatchdogPeriod = std::chrono::seconds(10);
// Service events traced besides the noteworthy ones.
inline constexpr std::uint32_t kTracedEvents = 30;

struct ServiceEvent {
    json::Value body;
    std::string type;  // empty when absent or not a string

    // The value of `key` when the body is an object and it holds a string there, else empty.
    std::string_view string_field(std::string_view key) const;
    bool has_field(std::string_view key) const;
    // The text of an "error" event: error.message when it is a string, else "unknown".
    std::string error_message() const;
};

std::optional<ServiceEvent> parse_service_event(std::string_view text, LogSink* log);

// Whole seconds of `to - from`, zero when negative.
std::uint64_t whole_seconds(TimePoint from, TimePoint to);
std::uint64_t whole_millis(TimePoint from, TimePoint to);

class EventTrace {
public:
    EventTrace(std::string_view prefix, TimePoint started, TraceSink sink)
        : m_prefix(prefix), m_started(started), m_sink(sink) {}

    // Traces the first events and every noteworthy one (type containing "error" or ending in ".failed").
    // `count_key` names the field whose string value is counted in " ({} chars)".
    void event(TimePoint now, const ServiceEvent& event, std::string_view count_key, std::string_view log_context,
               LogSink* log);
    void line(std::string_view text) const;

    const std::string& prefix() const { return m_prefix; }

private:
    std::string m_prefix;
    TimePoint m_started;
    TraceSink m_sink = nullptr;
    std::uint32_t m_logged = 0;
};

// The source language reported for a segment: detected from its source text by script.
void settle_source_lang(SegmentState& state);

// flush_as_final with the state's source language brought up to date first.
void flush_final(SegmentState& state, const EventSink& sink, SegmentationMode mode, Lang target, std::uint64_t unix_ms);
void emit_partial(SegmentState& state, const EventSink& sink, SegmentationMode mode, Lang target,
                  std::uint64_t unix_ms);

// At least kMinCutChars characters once trimmed.
bool long_enough_to_cut(std::string_view text);

}  // namespace halvet::openai_realtime
