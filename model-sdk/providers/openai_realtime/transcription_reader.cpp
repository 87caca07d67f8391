/*
 * Turns the events of a transcription session into partials and Finals, sending the same text as
 * both source and translation. Deltas gather in one segment, which is cut by a sentence end, a new
 * item, a completed or failed item, a server error, a silence or a boundary request. The silence
 * timer runs only while m_pending is set, that is, from a delta until the next cut. When the
 * connection ends or fails, the segment is flushed before the closing event goes out.
 */
#include "model-sdk/providers/openai_realtime/transcription_reader.h"

#include "base/text.h"
#include "base/uuid.h"
#include "model-sdk/log.h"
#include "model-sdk/providers/openai_realtime/sentence.h"

#include <fmt/format.h>

namespace halvet::openai_realtime {

// m_last_cut starts one full interval in the past, so the minimum spacing between cuts does not
// delay the first sentence.
TranscriptionReader::TranscriptionReader(Config config, TimePoint started, EventSink events, LogSink* log,
                                         TraceSink trace)
    : m_config(config),
      m_events(std::move(events)),
      m_log(log),
      m_trace(kTranscribeTracePrefix, started, std::move(trace)),
      m_started(started),
      m_segment(Uuid::v7(), Lang::EnUs),
      m_deadline(started + config.silence),
      m_last_cut(started - kMinCutInterval) {}

// Leaves m_pending and m_last_cut alone: cut() updates both, and on_delta(), which arms the timer
// again right afterwards, sets only the latter.
void TranscriptionReader::flush_and_start_next(std::uint64_t unix_ms) {
    flush_final(m_segment, m_events, SegmentationMode::Source, m_config.lang, unix_ms);
    flush_final(m_segment, m_events, SegmentationMode::Translation, m_config.lang, unix_ms);
    m_segment.start_next(Uuid::v7());
}

void TranscriptionReader::cut(TimePoint now, std::uint64_t unix_ms) {
    flush_and_start_next(unix_ms);
    m_pending = false;
    m_last_cut = now;
}

void TranscriptionReader::on_text(std::string_view text, TimePoint now, std::uint64_t unix_ms) {
    auto event = parse_service_event(text, m_log);
    if (!event) {
        return;
    }
    provider_log(m_log, LogLevel::Debug, "openai transcribe event: {}", event->type);
    // A transcript field is only traced; the segment's text is built from deltas alone.
    m_trace.event(now, *event, event->has_field("delta") ? "delta" : "transcript", "openai transcribe", m_log);
    if (event->type == "conversation.item.input_audio_transcription.delta") {
        on_delta(*event, now, unix_ms);
    } else if (event->type == "conversation.item.input_audio_transcription.completed") {
        cut(now, unix_ms);
        // With no current item, the first delta of the next one is not taken for a change of item
        // and causes no second flush.
        m_current_item.reset();
    } else if (event->type == "conversation.item.input_audio_transcription.failed") {
        std::string reason = "unknown";
        if (event->has_field("error")) {
            reason = json::write_compact(event->body["error"]);
        }
        m_trace.line(fmt::format("transcription FAILED: {}", reason));
        provider_log(m_log, LogLevel::Error, "openai transcription failed: {}", reason);
        cut(now, unix_ms);
        m_current_item.reset();
    } else if (event->type == "error") {
        std::string message = event->error_message();
        provider_log(m_log, LogLevel::Error, "openai server error: {}", message);
        // The text heard so far is flushed ahead of the Error, so a consumer gets the two in that
        // order.
        cut(now, unix_ms);
        m_events(TranslateEvent::Error{std::move(message)});
    }
}

void TranscriptionReader::on_delta(const ServiceEvent& event, TimePoint now, std::uint64_t unix_ms) {
    m_last_delta = now;
    if (m_stalled) {
        m_stalled = false;
        m_trace.line(fmt::format("WATCHDOG +{}s: deltas resumed", whole_seconds(m_started, now)));
    }
    const std::string item(event.string_field("item_id"));
    // Text left from another item is closed first, so two items never share a segment unless the
    // earlier one gave only blanks.
    if (m_current_item && *m_current_item != item && !text::is_blank(m_segment.source)) {
        flush_and_start_next(unix_ms);
        m_last_cut = now;
    }
    m_current_item = item;
    m_segment.source += event.string_field("delta");
    emit_partial(m_segment, m_events, SegmentationMode::Source, m_config.lang, unix_ms);
    emit_partial(m_segment, m_events, SegmentationMode::Translation, m_config.lang, unix_ms);
    m_deadline = now + m_config.silence;
    m_pending = true;
    // A sentence that ends too soon after the last cut, or is too short, stays in the segment and
    // is joined by the next words or cut by the silence timer. m_pending is set before this check
    // because cut() has to be able to clear it.
    if (now - m_last_cut >= kMinCutInterval && long_enough_to_cut(m_segment.source) &&
        ends_with_sentence_boundary_any(m_segment.source)) {
        cut(now, unix_ms);
    }
}

void TranscriptionReader::on_timers(TimePoint now, std::uint64_t unix_ms) {
    if (m_pending && m_deadline <= now) {
        cut(now, unix_ms);
    }
}

void TranscriptionReader::on_boundary(TimePoint now, std::uint64_t unix_ms) {
    // A request that comes while nothing has been heard leaves the segment, its id and the cut
    // spacing as they are.
    if (!text::is_blank(m_segment.source)) {
        cut(now, unix_ms);
    }
}

void TranscriptionReader::on_watchdog(TimePoint now) {
    if (m_stalled) {
        return;
    }
    // Before the first delta the quiet time counts from the start of the session. m_stalled then
    // limits the warning to one per stall, until on_delta() clears it.
    const std::uint64_t quiet = whole_seconds(m_last_delta.value_or(m_started), now);
    if (quiet < kTranscriptStallSecs) {
        return;
    }
    m_stalled = true;
    m_trace.line(
        fmt::format("WATCHDOG +{}s: no ASR deltas for {}s (long silence, or the stream stalled / hit the "
                    "per-item output cap)",
                    whole_seconds(m_started, now), quiet));
    provider_log(m_log, LogLevel::Warn, "openai transcribe: no deltas for {}s", quiet);
}

void TranscriptionReader::on_end(std::uint64_t unix_ms) {
    flush_and_start_next(unix_ms);
    m_events(TranslateEvent::Closed{});
}

void TranscriptionReader::on_receive_error(std::string_view cause, std::uint64_t unix_ms) {
    flush_and_start_next(unix_ms);
    m_events(TranslateEvent::Error{fmt::format("ws error: {}", cause)});
}

std::optional<TimePoint> TranscriptionReader::next_deadline() const {
    return m_pending ? std::optional<TimePoint>(m_deadline) : std::nullopt;
}

}  // namespace halvet::openai_realtime
