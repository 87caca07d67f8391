/*
 * Turns service messages, silence timers and boundary requests into segment events for two
 * streams, the heard source and its translation. on_text parses a message and hands it to one
 * handler by type; the two transcript handlers add the delta to their stream, push its silence
 * deadline out and cut at once when the text ends a sentence. Both streams feed the open
 * translation segment, which also gathers the source heard while it is open. The owner waits for
 * next_deadline and then calls on_timers, since no timer runs here.
 */
#include "model-sdk/providers/openai_realtime/translation_reader.h"

#include "base/base64.h"
#include "base/text.h"
#include "base/uuid.h"
#include "model-sdk/log.h"
#include "model-sdk/providers/openai_realtime/sentence.h"

#include <fmt/format.h>

namespace halvet::openai_realtime {

// Both last_cut values start one kMinCutInterval before the session, so the first sentence end can
// cut without waiting. m_source must be given the member m_events, as the parameter has already
// been moved from by then; this relies on m_events being declared before m_source.
TranslationReader::TranslationReader(Config config, TimePoint started, EventSink events, LogSink* log, TraceSink trace)
    : m_config(config),
      m_events(std::move(events)),
      m_log(log),
      m_trace(kTranslateTracePrefix, started, std::move(trace)),
      m_started(started),
      m_source({.target = config.target, .source_transcript = config.source_transcript}, m_events),
      m_src{started + config.silence, false, started - kMinCutInterval},
      m_trn_state(Uuid::v7(), Lang::EnUs),
      m_trn{started + config.silence, false, started - kMinCutInterval} {}

void TranslationReader::cut_source(TimePoint now, std::uint64_t unix_ms) {
    m_source.cut(now, unix_ms);
    m_src.cut(now);
}

void TranslationReader::cut_translation(TimePoint now, std::uint64_t unix_ms) {
    // The final must go out before start_next, so that it carries the id under which the partials
    // of this segment were sent.
    flush_final(m_trn_state, m_events, SegmentationMode::Translation, m_config.target, unix_ms);
    m_trn_state.start_next(Uuid::v7());
    m_trn.cut(now);
}

// Sends the finals but opens no new segments and leaves the timing alone. A caller that goes on
// receiving must do both itself, as on_error_event does.
void TranslationReader::flush_both(std::uint64_t unix_ms) {
    m_source.flush(unix_ms);
    flush_final(m_trn_state, m_events, SegmentationMode::Translation, m_config.target, unix_ms);
}

void TranslationReader::emit_translation(std::uint64_t unix_ms) {
    emit_partial(m_trn_state, m_events, SegmentationMode::Translation, m_config.target, unix_ms);
}

void TranslationReader::on_text(std::string_view text, TimePoint now, std::uint64_t unix_ms) {
    // A message that does not parse is dropped here; a parsed one of an unlisted type is logged
    // and traced but changes no segment.
    auto event = parse_service_event(text, m_log);
    if (!event) {
        return;
    }
    provider_log(m_log, LogLevel::Debug, "openai event: {}", event->type);
    m_trace.event(now, *event, "delta", "openai translate", m_log);
    if (event->type == "error") {
        on_error_event(*event, now, unix_ms);
    } else if (event->type == "session.output_audio.delta") {
        on_audio_delta(*event, unix_ms);
    } else if (event->type == "session.input_transcript.delta") {
        on_source_delta(*event, now, unix_ms);
    } else if (event->type == "session.output_transcript.delta") {
        on_translation_delta(*event, now, unix_ms);
    }
}

void TranslationReader::on_error_event(const ServiceEvent& event, TimePoint now, std::uint64_t unix_ms) {
    std::string message = event.error_message();
    provider_log(m_log, LogLevel::Error, "openai server error: {}", message);
    // The finals precede the Error event, so listeners have the text received so far when the
    // failure arrives. The reader stays usable: both streams get fresh segments, and clearing the
    // pending flags keeps a deadline armed for the old text from cutting the new.
    flush_both(unix_ms);
    m_source.start_next();
    m_trn_state.start_next(Uuid::v7());
    m_src.cut(now);
    m_trn.cut(now);
    m_events(TranslateEvent::Error{std::move(message)});
}

void TranslationReader::on_audio_delta(const ServiceEvent& event, std::uint64_t unix_ms) {
    const std::string_view delta = event.string_field("delta");
    // Both forms yield the count before the increment, so numbering starts at 0 and the line below
    // is logged for 0, 1, 2, 50, 100 and so on. Relaxed order is enough because no other data is
    // published through the counter.
    const std::uint32_t n = m_config.audio_deltas != nullptr
                                ? m_config.audio_deltas->fetch_add(1, std::memory_order_relaxed)
                                : m_own_audio_deltas++;
    if (n < 3 || n % 50 == 0) {
        provider_log(m_log, LogLevel::Info, "openai output_audio.delta #{} ({} b64 chars)", n, delta.size());
    }
    auto decoded = base64::decode(delta);
    if (!decoded) {
        provider_log(m_log, LogLevel::Warn, "output_audio.delta b64 decode failed: {}", decoded.error());
        return;
    }
    if (decoded->empty()) {
        return;
    }
    PcmFrame frame{SharedBytes::from(std::move(*decoded)), kPcmSampleRate, 1, 16, unix_ms};
    // Speech is tagged with the translation segment open on arrival, so audio that comes after a
    // cut carries the id of the next segment.
    m_events(TranslateEvent::TtsAudio{std::move(frame), m_trn_state.id, unix_ms, m_config.target});
}

void TranslationReader::on_source_delta(const ServiceEvent& event, TimePoint now, std::uint64_t unix_ms) {
    // The earlier time is kept before it is overwritten, because the recovery line below reports
    // how long the source was quiet.
    const std::optional<TimePoint> previous = m_last_src_delta;
    m_last_src_delta = now;
    const std::string_view delta = event.string_field("delta");
    if (m_stalled) {
        m_stalled = false;
        json::Value head = std::string(text::slice_code_points(delta, 0, 40));
        m_trace.line(
            fmt::format("WATCHDOG +{}s: input_transcript resumed after {}s quiet ({} translation chars "
                        "meanwhile); first delta: {}",
                        whole_seconds(m_started, now), whole_seconds(previous.value_or(m_started), now),
                        m_trn_chars_since_src, json::write_compact(head)));
        provider_log(m_log, LogLevel::Warn, "openai translate: source transcript recovered");
        m_events(TranslateEvent::WarningCleared{});
    }
    // Reset only after the recovery line has printed it. From here the watchdog counts translation
    // characters from zero again.
    m_trn_chars_since_src = 0;
    m_source.add_source(delta, unix_ms);
    // The translation segment keeps its own copy of the source, so a cut of the source stream does
    // not empty it. Its partial is sent again because its source text has changed.
    m_trn_state.source += delta;
    emit_translation(unix_ms);
    m_src.deadline = now + m_config.silence;
    m_src.pending = true;
    // A sentence end that comes too soon after the last cut, or in too short a text, does not cut.
    // The deadline armed just above stays pending, so silence still closes that segment if nothing
    // more arrives.
    if (now - m_src.last_cut >= kMinCutInterval && long_enough_to_cut(m_source.open_source()) &&
        ends_with_sentence_boundary_any(m_source.open_source())) {
        cut_source(now, unix_ms);
    }
}

void TranslationReader::on_translation_delta(const ServiceEvent& event, TimePoint now, std::uint64_t unix_ms) {
    m_last_trn_delta = now;
    const std::string_view delta = event.string_field("delta");
    m_trn_chars_since_src += text::code_point_count(delta);
    // Only the last entry is compared, so repeats in a row collapse while a return to an earlier
    // segment is kept: A, A, B, A is stored as A, B, A.
    if (auto source = m_source.add_translation(delta, now, unix_ms);
        source && (m_trn_state.translates.empty() || m_trn_state.translates.back() != *source)) {
        m_trn_state.translates.push_back(*source);
    }
    m_trn_state.translation += delta;
    emit_translation(unix_ms);
    m_trn.deadline = now + m_config.silence;
    m_trn.pending = true;
    if (now - m_trn.last_cut >= kMinCutInterval && long_enough_to_cut(m_trn_state.translation) &&
        ends_with_sentence_boundary(m_trn_state.translation, m_config.target)) {
        cut_translation(now, unix_ms);
    }
}

void TranslationReader::on_timers(TimePoint now, std::uint64_t unix_ms) {
    // A deadline equal to now counts as due, so a caller that wakes exactly at next_deadline makes
    // progress. The flag is cleared by the cut, so one silence cuts a stream once.
    if (m_src.pending && m_src.deadline <= now) {
        cut_source(now, unix_ms);
    }
    if (m_trn.pending && m_trn.deadline <= now) {
        cut_translation(now, unix_ms);
    }
    // The source stream has deadlines of its own, which next_deadline also reports; without this
    // call the owner would wake for them and nothing would be done.
    m_source.on_timers(now, unix_ms);
}

void TranslationReader::on_boundary(TimePoint now, std::uint64_t unix_ms) {
    // Each stream is tested by itself; one with only blank text keeps its segment id and its
    // timing.
    if (!text::is_blank(m_source.open_source())) {
        cut_source(now, unix_ms);
    }
    if (!text::is_blank(m_trn_state.translation)) {
        cut_translation(now, unix_ms);
    }
}

void TranslationReader::on_watchdog(TimePoint now) {
    // While m_stalled is set the warning is not repeated; the next source delta clears it.
    if (!m_config.source_transcript || m_stalled) {
        return;
    }
    const bool recent = m_last_trn_delta && now - *m_last_trn_delta <= kRecentTranslation;
    const std::uint64_t quiet = whole_seconds(m_last_src_delta.value_or(m_started), now);
    // All three conditions must hold. With the source quiet for 31 s, the last translation 4 s ago
    // and 120 characters since, it warns; with 99 characters, or a last translation 16 s ago, it
    // stays silent. Before the first source delta, the quiet time is counted from the session
    // start.
    if (quiet < kSourceStallSecs || !recent || m_trn_chars_since_src < kStallTranslationChars) {
        return;
    }
    m_stalled = true;
    m_trace.line(
        fmt::format("WATCHDOG +{}s: no input_transcript.delta for {}s while translation keeps flowing — "
                    "whisper bypass looks stalled ({} translation chars since last source delta)",
                    whole_seconds(m_started, now), quiet, m_trn_chars_since_src));
    provider_log(m_log, LogLevel::Error, "openai translate: source transcript stalled {}s (translation still flowing)",
                 quiet);
    m_events(TranslateEvent::Warning{fmt::format("source transcript stalled {}s (translation still flowing)", quiet)});
}

void TranslationReader::on_end(std::uint64_t unix_ms) {
    flush_both(unix_ms);
    m_events(TranslateEvent::Closed{});
}

void TranslationReader::on_receive_error(std::string_view cause, std::uint64_t unix_ms) {
    flush_both(unix_ms);
    m_events(TranslateEvent::Error{fmt::format("ws error: {}", cause)});
}

std::optional<TimePoint> TranslationReader::next_deadline() const {
    // The result is the minimum of the source stream's own deadline and the two pending silence
    // deadlines, or empty when none is armed.
    std::optional<TimePoint> due = m_source.next_deadline();
    for (const Timing* timing : {&m_src, &m_trn}) {
        if (timing->pending && (!due || timing->deadline < *due)) {
            due = timing->deadline;
        }
    }
    return due;
}

}  // namespace halvet::openai_realtime
