/*
 * Applies decoded responses, one at a time, to a map of open segments keyed by sequence and
 * reports the outcome through the sink. process picks the sequence, ends on a bad status, and
 * otherwise lets the event grow, finish or voice a segment. Sealing sends a segment's finals,
 * takes it out of the open map and keeps only its id, so that late speech can still find it. Every
 * path that ends the session seals the open segments first, so finals come before the closing
 * event. Nothing here locks except for the atomic in the pacing stats, so one task must make all
 * the calls.
 */
#include "model-sdk/providers/doubao_ast/reader.h"

#include "base/text.h"
#include "model-sdk/providers/doubao_ast/audio.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace halvet::doubao_ast {

namespace {

// Ids kept after sealing, for speech that arrives once its text is already final.
constexpr std::size_t kMaxSealed = 8;
// Segments waiting for their translation. A service that never translates some would otherwise grow this for the
// whole session; the oldest beyond the bound is sealed with what it has, as the end of the session would seal it.
constexpr std::size_t kMaxOpenSegments = 32;

}  // namespace

std::string kill_context(const PacingStats* pacing, bool muted, std::int32_t muted_ms) {
    std::vector<std::string> parts;
    if (pacing) {
        const double sent = static_cast<double>(pacing->sent_ms.load()) / 1000.0;
        // Without a clock function the wall time counts as 0.
        const double wall = std::chrono::duration<double>(pacing->now ? pacing->now() - pacing->started
                                                                      : PacingStats::TimePoint::duration())
                                .count();
        // The shortfall is held at 0 when audio runs ahead: 5.0 s sent in 4.2 s shows 0.0, not
        // -0.8.
        parts.push_back(
            fmt::format("实发音频 {:.1f}s / 墙钟 {:.1f}s, 欠 {:.1f}s", sent, wall, std::max(0.0, wall - sent)));
    }
    if (muted) {
        parts.push_back(fmt::format("服务端报告静音 {}ms", muted_ms));
    }
    if (parts.empty()) {
        return {};
    }
    // The leading space lets fail append this straight to its text.
    return fmt::format(" [{}]", fmt::join(parts, "; "));
}

TranslateEvent fail_event(std::string text) {
    // Only the matching uses the lowercase copy; the event carries the text as it came.
    const std::string lower = text::to_lower(text);
    if (text.find("45000014") != std::string::npos || lower.find("audiosendlow") != std::string::npos ||
        lower.find("audiosendslow") != std::string::npos || lower.find("audio sending too slow") != std::string::npos) {
        return TranslateEvent::Warning{std::move(text)};
    }
    return TranslateEvent::Error{std::move(text)};
}

ReaderState::ReaderState(Config config, std::shared_ptr<const PacingStats> pacing, LogSink* log)
    : m_config(config), m_pacing(std::move(pacing)), m_log(log) {}

// Finds the segment or opens one with a new id. The reference stays valid while other segments
// come and go, but ends when this one is sealed.
SegmentState& ReaderState::entry(std::int32_t sequence) {
    auto it = m_segments.find(sequence);
    if (it == m_segments.end()) {
        it = m_segments.emplace(sequence, SegmentState(Uuid::v7(), m_config.source_lang, m_config.source_lang)).first;
    }
    return it->second;
}

// Seals in ascending order every open segment up to and including `sequence`. With 3, 4 and 6
// open, sealing through 4 finishes 3 and 4 and leaves 6. An unknown number is fine; it only acts
// as the upper bound.
void ReaderState::seal_through(std::int32_t sequence, const EventSink& sink, std::uint64_t timestamp_ms) {
    while (!m_segments.empty() && m_segments.begin()->first <= sequence) {
        // Taken out of the map before the sink runs; the node keeps the state alive until both
        // finals are sent.
        auto node = m_segments.extract(m_segments.begin());
        const SegmentState& state = node.mapped();
        state.flush_as_final(sink, SegmentationMode::Source, m_config.target_lang, timestamp_ms);
        state.flush_as_final(sink, SegmentationMode::Translation, m_config.target_lang, timestamp_ms);
        m_sealed.insert_or_assign(node.key(), state.id);
    }
    // Drops the lowest sequence numbers first, which need not be the ones sealed longest ago.
    while (m_sealed.size() > kMaxSealed) {
        m_sealed.erase(m_sealed.begin());
    }
}

void ReaderState::seal_all(const EventSink& sink, std::uint64_t timestamp_ms) {
    if (!m_segments.empty()) {
        seal_through(m_segments.rbegin()->first, sink, timestamp_ms);
    }
}

void ReaderState::fail(std::string text, const EventSink& sink, std::uint64_t timestamp_ms) {
    seal_all(sink, timestamp_ms);
    // The context is added before fail_event classifies the text. process ends the session after a
    // failure even if the event comes out as a Warning.
    text += kill_context(m_pacing.get(), m_muted, m_muted_ms);
    sink(fail_event(std::move(text)));
}

void ReaderState::on_close(std::optional<std::string> error, const EventSink& sink, std::uint64_t timestamp_ms) {
    seal_all(sink, timestamp_ms);
    if (error) {
        // Sent as an Error directly, with neither the pacing context nor the slow-audio check that
        // fail applies.
        sink(TranslateEvent::Error{std::move(*error)});
    } else {
        sink(TranslateEvent::Closed{});
    }
}

// Looks among the open segments, then the sealed ones, then falls back to the highest sealed
// sequence. With only 3 and 4 sealed, asking for 7 gives the id of 4. Empty only when nothing has
// been sealed and the number is not open.
std::optional<SegmentId> ReaderState::known_segment(std::int32_t sequence) const {
    if (auto open = m_segments.find(sequence); open != m_segments.end()) {
        return open->second.id;
    }
    if (auto sealed = m_sealed.find(sequence); sealed != m_sealed.end()) {
        return sealed->second;
    }
    if (!m_sealed.empty()) {
        return m_sealed.rbegin()->second;
    }
    return std::nullopt;
}

void ReaderState::emit_partials(const SegmentState& state, const EventSink& sink, std::uint64_t timestamp_ms,
                                std::string_view source, std::string_view translation) const {
    state.emit_partial(sink, SegmentationMode::Source, m_config.target_lang, timestamp_ms, source, translation);
    state.emit_partial(sink, SegmentationMode::Translation, m_config.target_lang, timestamp_ms, source, translation);
}

// After End the closing event has been sent, so the caller must stop and not call on_close as
// well.
ReaderState::Step ReaderState::process(const pb::TranslateResponse& response, const EventSink& sink,
                                       std::uint64_t timestamp_ms) {
    // A response without a positive sequence belongs to the highest one seen so far, or to 1
    // before any has arrived.
    std::int32_t number = std::max(m_max_sequence, 1);
    if (response.has_response_meta() && response.response_meta().sequence() > 0) {
        number = response.response_meta().sequence();
        if (number >= m_max_sequence) {
            m_max_sequence = number;
        } else {
            // Only logged: after 7, a response numbered 5 still acts on segment 5, and the maximum
            // stays 7.
            provider_log(m_log, LogLevel::Warn, "doubao sequence regression: {} after {}", number, m_max_sequence);
        }
    }
    const auto& meta = response.response_meta();
    const std::int32_t status = meta.status_code();
    // Checked before the event, so an error status ends the session whatever the event is. A
    // response without meta reads as status 0 and passes.
    if (status != 0 && status != kStatusOk) {
        fail(meta.message().empty() ? fmt::format("status {}", status) : fmt::format("{}: {}", status, meta.message()),
             sink, timestamp_ms);
        return Step::End;
    }
    switch (response.event()) {
        case kEventSessionFinished:
            seal_all(sink, timestamp_ms);
            sink(TranslateEvent::Closed{});
            return Step::End;
        case kEventSessionFailed: {
            std::string text = "session failed";
            if (response.has_response_meta() && !meta.message().empty()) {
                text = fmt::format("{}: {}", status, meta.message());
            } else if (!response.text().empty()) {
                text = response.text();
            }
            fail(std::move(text), sink, timestamp_ms);
            return Step::End;
        }
        case kEventMuted:
            if (response.muted_duration_ms() > 0) {
                // Remembered only to explain a later failure; no event is sent for it.
                m_muted = true;
                m_muted_ms = response.muted_duration_ms();
            }
            break;
        case kEventSourceStart:
        case kEventTranslationStart:
            entry(number);
            break;
        case kEventSourceDelta: {
            auto& state = entry(number);
            state.source += response.text();
            // Without source_transcript the text is still collected, and goes out with the
            // translation's partials.
            if (m_config.source_transcript) {
                emit_partials(state, sink, timestamp_ms, trim_provisional_tail(state.source),
                              trim_provisional_tail(state.translation));
            }
            break;
        }
        case kEventSourceDone: {
            auto& state = entry(number);
            // A text here replaces the joined deltas; an empty one keeps them.
            if (!response.text().empty()) {
                state.source = response.text();
            }
            if (m_config.source_transcript) {
                emit_partials(state, sink, timestamp_ms, state.source, state.translation);
            }
            break;
        }
        case kEventTranslationDelta: {
            auto& state = entry(number);
            state.translation += response.text();
            emit_partials(state, sink, timestamp_ms, trim_provisional_tail(state.source),
                          trim_provisional_tail(state.translation));
            break;
        }
        case kEventTranslationDone: {
            auto& state = entry(number);
            if (!response.text().empty()) {
                state.translation = response.text();
            }
            // Ends the life of `state`, which must not be used after this call.
            seal_through(number, sink, timestamp_ms);
            break;
        }
        case kEventTtsStart:
            // Fixes the segment until the end event, so audio keeps its id even if other segments
            // are sealed meanwhile.
            m_tts_segment = known_segment(number);
            break;
        case kEventTtsEnd:
        case kEventTtsEndAlt:
            m_tts_segment.reset();
            break;
        case kEventTtsAudio:
            on_audio(number, response.data(), sink, timestamp_ms);
            break;
        default:
            break;
    }
    // One response opens at most one segment, so the 33rd seals the lowest sequence.
    while (m_segments.size() > kMaxOpenSegments) {
        seal_through(m_segments.begin()->first, sink, timestamp_ms);
    }
    return Step::Continue;
}

void ReaderState::on_audio(std::int32_t sequence, const std::string& data, const EventSink& sink,
                           std::uint64_t timestamp_ms) {
    if (data.empty()) {
        return;
    }
    // "OggS" opens every Ogg page. Such data is dropped each time, but the warning goes out once
    // per session.
    if (data.size() > 3 && data.compare(0, 4, "OggS") == 0) {
        if (!m_ogg_warned) {
            m_ogg_warned = true;
            provider_log(m_log, LogLevel::Warn, "doubao TTS returned ogg_opus; PCM passthrough unavailable");
            sink(TranslateEvent::Warning{"doubao TTS returned ogg_opus (unsupported); audio dropped"});
        }
        return;
    }
    SegmentId id = m_tts_segment ? *m_tts_segment : known_segment(sequence).value_or(SegmentId());
    // Speech that matches no open or sealed segment opens one, so that its frames have an id.
    if (!m_tts_segment && !known_segment(sequence)) {
        id = entry(sequence).id;
    }
    sink(TranslateEvent::TtsAudio{pcm16_from_f32le(data, timestamp_ms), id, timestamp_ms, m_config.target_lang});
}

}  // namespace halvet::doubao_ast
