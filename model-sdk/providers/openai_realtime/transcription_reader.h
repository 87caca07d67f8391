// The state machine of an OpenAI transcription-only session's reader: one segment stream, cut at item changes,
// sentence ends, silence and boundary requests, reported in both segmentation modes (Source first).
//
//   TranscriptionReader reader({.silence = 800ms, .lang = Lang::ZhCn}, now, sink, log);
//   reader.on_text(message, now, unix_ms);
//   if (auto due = reader.next_deadline()) { ...wait...; reader.on_timers(now, unix_ms); }
//   reader.on_watchdog(now);            // every 10 s
//   reader.on_end(unix_ms);             // finals, then Closed
//
// One owner (the reader task); no locking.
#pragma once

#include "base/log_sink.h"
#include "model-sdk/providers/openai_realtime/reader_common.h"
#include "model-sdk/segment.h"
#include "types/lang.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halvet::openai_realtime {

inline constexpr std::uint64_t kTranscriptStallSecs = 120;

class TranscriptionReader {
public:
    struct Config {
        Duration silence = std::chrono::milliseconds(800);
        Lang lang = Lang::ZhCn;
    };

    TranscriptionReader(Config config, TimePoint started, EventSink events, LogSink* log, TraceSink trace = nullptr);

    void on_text(std::string_view text, TimePoint now, std::uint64_t unix_ms);
    void on_timers(TimePoint now, std::uint64_t unix_ms);
    void on_boundary(TimePoint now, std::uint64_t unix_ms);
    void on_watchdog(TimePoint now);
    // Close frame or end of stream: finals, then Closed.
    void on_end(std::uint64_t unix_ms);
    // Receive failure: finals, then Error "ws error: {}".
    void on_receive_error(std::string_view cause, std::uint64_t unix_ms);

    std::optional<TimePoint> next_deadline() const;

private:
    void cut(TimePoint now, std::uint64_t unix_ms);
    void flush_and_start_next(std::uint64_t unix_ms);
    void on_delta(const ServiceEvent& event, TimePoint now, std::uint64_t unix_ms);

    Config m_config;
    EventSink m_events;
    LogSink* m_log = nullptr;
    EventTrace m_trace;
    TimePoint m_started;
    SegmentState m_segment;
    std::optional<std::string> m_current_item;
    TimePoint m_deadline;
    bool m_pending = false;
    TimePoint m_last_cut;
    std::optional<TimePoint> m_last_delta;
    bool m_stalled = false;
};

}  // namespace halvet::openai_realtime
