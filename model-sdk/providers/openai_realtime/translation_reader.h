// The state machine of an OpenAI translation session's reader: service events, silence timers, boundary requests
// and the stalled-transcript watchdog in; Partial/Final/TtsAudio/Warning/Error/Closed events out. Two segment
// streams: Source (cut where the transcript ends a sentence, each segment with the translation of its own
// sentences: source_stream.h) and Translation (cut where the translation does, with the source heard meanwhile and
// the Source segments its translation went to).
//
//   TranslationReader reader({.silence = 800ms, .target = Lang::JaJp, .source_transcript = true}, now, sink, log);
//   reader.on_text(message, now, unix_ms);
//   if (auto due = reader.next_deadline()) { ...wait until *due...; reader.on_timers(now, unix_ms); }
//   reader.on_watchdog(now);             // every 10 s
//   reader.on_end(unix_ms);              // finals, then Closed
//
// One owner (the reader task); no locking.
#pragma once

#include "base/log_sink.h"
#include "model-sdk/providers/openai_realtime/reader_common.h"
#include "model-sdk/providers/openai_realtime/source_stream.h"
#include "model-sdk/segment.h"
#include "types/lang.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>

namespace halvet::openai_realtime {

// The translation keeps flowing without source deltas for this long before the watchdog warns.
inline constexpr std::uint64_t kSourceStallSecs = 30;
inline constexpr Duration kRecentTranslation = std::chrono::seconds(15);
inline constexpr std::uint64_t kStallTranslationChars = 100;

// Counts received speech deltas to pace one diagnostic line; the sessions of a process share one.
using AudioDeltaCounter = std::atomic<std::uint32_t>;

class TranslationReader {
public:
    struct Config {
        Duration silence = std::chrono::milliseconds(800);
        Lang target = Lang::ZhCn;
        bool source_transcript = false;
        // Shared with other sessions and outlives the reader; null: the reader counts its own deltas.
        AudioDeltaCounter* audio_deltas = nullptr;
    };

    TranslationReader(Config config, TimePoint started, EventSink events, LogSink* log, TraceSink trace = nullptr);

    void on_text(std::string_view text, TimePoint now, std::uint64_t unix_ms);
    // Cuts every stream whose silence deadline has passed.
    void on_timers(TimePoint now, std::uint64_t unix_ms);
    void on_boundary(TimePoint now, std::uint64_t unix_ms);
    void on_watchdog(TimePoint now);
    // Close frame or end of stream: finals, then Closed.
    void on_end(std::uint64_t unix_ms);
    // Receive failure: finals, then Error "ws error: {}".
    void on_receive_error(std::string_view cause, std::uint64_t unix_ms);

    // The earliest armed silence deadline.
    std::optional<TimePoint> next_deadline() const;

private:
    // The cut timing of a stream: its silence deadline and its last cut.
    struct Timing {
        TimePoint deadline;
        bool pending = false;
        TimePoint last_cut;

        void cut(TimePoint now) {
            pending = false;
            last_cut = now;
        }
    };

    void cut_source(TimePoint now, std::uint64_t unix_ms);
    void cut_translation(TimePoint now, std::uint64_t unix_ms);
    void flush_both(std::uint64_t unix_ms);
    void emit_translation(std::uint64_t unix_ms);
    void on_error_event(const ServiceEvent& event, TimePoint now, std::uint64_t unix_ms);
    void on_audio_delta(const ServiceEvent& event, std::uint64_t unix_ms);
    void on_source_delta(const ServiceEvent& event, TimePoint now, std::uint64_t unix_ms);
    void on_translation_delta(const ServiceEvent& event, TimePoint now, std::uint64_t unix_ms);

    Config m_config;
    EventSink m_events;
    LogSink* m_log = nullptr;
    EventTrace m_trace;
    TimePoint m_started;
    SourceStream m_source;
    Timing m_src;
    SegmentState m_trn_state;
    Timing m_trn;
    std::optional<TimePoint> m_last_src_delta;
    std::optional<TimePoint> m_last_trn_delta;
    std::uint64_t m_trn_chars_since_src = 0;
    std::uint32_t m_own_audio_deltas = 0;
    bool m_stalled = false;
};

}  // namespace halvet::openai_realtime
