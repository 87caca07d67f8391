/*
 * Drives one transcript segment at a time from decoded recognition frames. Each frame gets two
 * passes: the first turns settled utterances into finals and opens a new segment after each, the
 * second shows the newest unsettled text in whatever segment is then current. m_seen_finals and
 * m_last_partial carry over between frames and suppress repeats. A server error or a closed
 * connection flushes the current segment before the closing event goes to the sink.
 */
#include "model-sdk/providers/doubao_ast/asr/reader.h"

#include "base/text.h"
#include "base/uuid.h"

#include <fmt/format.h>

namespace halvet::doubao_ast::asr {

namespace {

// Finals remembered to drop their repetitions: far more than one response ever repeats.
constexpr std::size_t kMaxSeenFinals = 256;

}  // namespace

AsrLanguages asr_languages(const std::vector<Lang>& target_langs) {
    AsrLanguages out;
    const std::optional<Lang> first = target_langs.empty() ? std::nullopt : std::optional(target_langs.front());
    const bool chinese = first == Lang::ZhCn || first == Lang::ZhHans;
    // The condition groups as (chinese || first == EnUs). ZhHans therefore stays ZhHans with an
    // EnUs source, while an empty list or an unlisted language gives ZhCn to EnUs.
    out.target = chinese || first == Lang::EnUs ? *first : Lang::EnUs;
    out.source = chinese ? Lang::EnUs : Lang::ZhCn;
    return out;
}

ProviderError map_asr_open_error(std::uint32_t code, std::string message) {
    switch (code) {
        case 45000001:
        case 45000002:
        case 45000151:
            return ProviderError::invalid_audio(std::move(message));
        case 55000031:
            return ProviderError::rate_limited();
        default:
            // Keeps the numeric code in the text, so code 7 with message "x" reads "7: x"; the
            // rate-limit case above drops the message.
            return ProviderError::protocol(fmt::format("{}: {}", code, message));
    }
}

AsrReaderState::AsrReaderState(Lang source_lang, Lang target_lang, std::shared_ptr<const PacingStats> pacing)
    : m_segment(Uuid::v7(), source_lang, source_lang), m_pacing(std::move(pacing)), m_target_lang(target_lang) {}

void AsrReaderState::flush(const EventSink& sink, std::uint64_t timestamp_ms) {
    m_segment.flush_as_final(sink, SegmentationMode::Source, m_target_lang, timestamp_ms);
    m_segment.flush_as_final(sink, SegmentationMode::Translation, m_target_lang, timestamp_ms);
}

void AsrReaderState::move_on() {
    m_segment.start_next(Uuid::v7());
}

AsrReaderState::Step AsrReaderState::process(const AsrServerFrame& frame, const EventSink& sink,
                                             std::uint64_t timestamp_ms) {
    if (const auto* error = std::get_if<AsrServerError>(&frame)) {
        // The text goes out before the failure event, so the sink has the last final when it
        // learns that the session is over.
        flush(sink, timestamp_ms);
        move_on();
        sink(fail_event(fmt::format("{}: {}{}", error->code, error->message, kill_context(m_pacing.get(), false, 0))));
        return Step::End;
    }
    const auto& utterances = std::get<AsrResponse>(frame).utterances;
    for (const AsrUtterance& utterance : utterances) {
        if (!utterance.definite || text::is_blank(utterance.text)) {
            continue;
        }
        // emplace reports false when the same end time and text were already finalized. Equal text
        // with another end time is a new utterance and passes.
        if (!m_seen_finals.emplace(utterance.end_time, utterance.text).second) {
            continue;
        }
        // The service repeats recent finals only; the oldest ones can no longer come back.
        if (m_seen_finals.size() > kMaxSeenFinals) {
            // The set is ordered by end time first, so begin() is the entry with the earliest end
            // time.
            m_seen_finals.erase(m_seen_finals.begin());
        }
        m_segment.source = utterance.text;
        flush(sink, timestamp_ms);
        move_on();
        // Without this, an unsettled text equal to the last partial of the finished segment would
        // be skipped in the new one.
        m_last_partial.clear();
    }
    // Runs after the finals so that the partial lands in the new segment. It walks backwards and
    // stops at the first unsettled, non-blank utterance, so older unsettled ones in the frame are
    // not shown.
    for (auto it = utterances.rbegin(); it != utterances.rend(); ++it) {
        if (it->definite || text::is_blank(it->text)) {
            continue;
        }
        if (it->text != m_last_partial) {
            m_segment.source = it->text;
            m_segment.emit_partial(sink, SegmentationMode::Source, m_target_lang, timestamp_ms, m_segment.source,
                                   m_segment.translation);
            m_segment.emit_partial(sink, SegmentationMode::Translation, m_target_lang, timestamp_ms, m_segment.source,
                                   m_segment.translation);
            m_last_partial = it->text;
        }
        break;
    }
    return Step::Continue;
}

void AsrReaderState::on_close(std::optional<std::string> reason, const EventSink& sink, std::uint64_t timestamp_ms) {
    flush(sink, timestamp_ms);
    move_on();
    if (reason) {
        sink(TranslateEvent::Error{std::move(*reason)});
    } else {
        sink(TranslateEvent::Closed{});
    }
}

}  // namespace halvet::doubao_ast::asr
