// Turns AST v2 responses into TranslateEvents: one SegmentState per service sequence, partials while sentences grow,
// finals when a translation completes (sealing every earlier open segment), speech as 16-bit frames, and the end of
// the session as Closed, Error or a failure event.
//
//   ReaderState state({.source_lang = Lang::ZhCn, .target_lang = Lang::EnUs, .source_transcript = true}, pacing, &log);
//   while (...) {
//       auto response = decode_response(bytes);
//       if (state.process(*response, sink, unix_now_ms()) == ReaderState::Step::End) break;
//   }
//   state.on_close(std::nullopt, sink, unix_now_ms());   // the connection ended
//
// Owned by one reader task.
#pragma once

#include "model-sdk/log.h"
#include "model-sdk/providers/doubao_ast/messages.h"
#include "model-sdk/segment.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace halvet::doubao_ast {

// The audio time a session has sent. Thread-safe: written by the writer, read by the reader.
struct PacingStats {
    using TimePoint = std::chrono::steady_clock::time_point;
    using Now = std::function<TimePoint()>;

    PacingStats(TimePoint started, Now now) : started(started), now(std::move(now)) {}

    std::atomic<std::uint64_t> sent_ms{0};
    const TimePoint started;  // when the session became ready
    const Now now;            // the clock `started` was read from
};

// " [实发音频 1.2s / 墙钟 3.4s, 欠 2.2s; 服务端报告静音 500ms]", or empty.
std::string kill_context(const PacingStats* pacing, bool muted, std::int32_t muted_ms);

// Warning for the service's slow-audio condition, Error otherwise.
TranslateEvent fail_event(std::string text);

class ReaderState {
public:
    struct Config {
        Lang source_lang = Lang::ZhCn;
        Lang target_lang = Lang::EnUs;
        bool source_transcript = false;
    };
    enum class Step { Continue, End };

    ReaderState(Config config, std::shared_ptr<const PacingStats> pacing, LogSink* log);

    Step process(const pb::TranslateResponse& response, const EventSink& sink, std::uint64_t timestamp_ms);
    // The connection ended: seal everything, then Error with the text or Closed.
    void on_close(std::optional<std::string> error, const EventSink& sink, std::uint64_t timestamp_ms);

    SegmentState& entry(std::int32_t sequence);
    void seal_through(std::int32_t sequence, const EventSink& sink, std::uint64_t timestamp_ms);
    void fail(std::string text, const EventSink& sink, std::uint64_t timestamp_ms);

    std::int32_t max_sequence() const { return m_max_sequence; }
    const std::map<std::int32_t, SegmentId>& sealed() const { return m_sealed; }
    const std::map<std::int32_t, SegmentState>& open_segments() const { return m_segments; }

private:
    void seal_all(const EventSink& sink, std::uint64_t timestamp_ms);
    std::optional<SegmentId> known_segment(std::int32_t sequence) const;
    void on_audio(std::int32_t sequence, const std::string& data, const EventSink& sink, std::uint64_t timestamp_ms);
    void emit_partials(const SegmentState& state, const EventSink& sink, std::uint64_t timestamp_ms,
                       std::string_view source, std::string_view translation) const;

    Config m_config;
    std::shared_ptr<const PacingStats> m_pacing;
    LogSink* m_log = nullptr;
    bool m_muted = false;
    std::int32_t m_muted_ms = 0;
    std::map<std::int32_t, SegmentState> m_segments;
    std::map<std::int32_t, SegmentId> m_sealed;
    std::int32_t m_max_sequence = 0;
    std::optional<SegmentId> m_tts_segment;
    bool m_ogg_warned = false;
};

}  // namespace halvet::doubao_ast
