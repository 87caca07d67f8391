/*
 * Pairs source sentences with the translation that trails them by moving each segment through
 * three places: m_open collects words, m_settling holds cut segments oldest first, and m_settled
 * keeps the last one whose Final went out. cut() moves the open segment into the queue, and
 * advance() settles from its front. New translation is offered to the settled segment first, then
 * to the front of the queue, then to the open one. The owner must call on_timers() when
 * next_deadline() passes, or an untranslated sentence would hold back the later ones.
 */
#include "model-sdk/providers/openai_realtime/source_stream.h"

#include "base/text.h"
#include "base/uuid.h"
#include "model-sdk/providers/openai_realtime/sentence.h"

#include <utility>

namespace halvet::openai_realtime {

SourceStream::SourceStream(Config config, EventSink events)
    : m_config(config), m_events(std::move(events)), m_open(fresh()) {}

SourceStream::Segment SourceStream::fresh() {
    return Segment{.state = SegmentState(Uuid::v7(), Lang::EnUs)};
}

// A source without a sentence end, such as one cut by a silence in mid-sentence, counts as
// translated at once and so settles without a wait.
bool SourceStream::translated(const SegmentState& state) {
    return count_sentence_ends(state.source) == 0 || ends_with_sentence_boundary_any(state.translation);
}

void SourceStream::add_source(std::string_view delta, std::uint64_t unix_ms) {
    m_open.state.source += delta;
    m_open.spoken_ms = unix_ms;
    if (m_settling.empty()) {
        emit_partial(m_open.state, m_events, SegmentationMode::Source, m_config.target, unix_ms);
    } else {
        // Lengths are enough to rebuild the partial later because both texts only grow at the end:
        // "Hi" followed by " there" records 2 and then 8 source bytes.
        m_open.unsent.push_back({unix_ms, m_open.state.source.size(), m_open.state.translation.size()});
    }
}

bool SourceStream::takes_tail(TimePoint now) const {
    if (!m_settled || !m_settled->translated_at || now - *m_settled->translated_at >= kTranslationWait) {
        return false;
    }
    const std::string& translation = m_settled->state.translation;
    if (!text::is_blank(translation) && !ends_with_sentence_boundary_any(translation)) {
        return true;  // a translated sentence is never split between two segments
    }
    // Nothing heard since could be translated yet.
    return m_settling.empty() && count_sentence_ends(m_open.state.source) == 0;
}

void SourceStream::amend(std::string_view delta, TimePoint now, std::uint64_t unix_ms) {
    m_settled->state.translation += delta;
    m_settled->translated_at = now;
    flush_final(m_settled->state, m_events, SegmentationMode::Source, m_config.target, unix_ms);
}

std::optional<SegmentId> SourceStream::add_translation(std::string_view delta, TimePoint now, std::uint64_t unix_ms) {
    if (takes_tail(now)) {
        amend(delta, now, unix_ms);
        return m_settled->state.id;
    }
    if (!m_settling.empty()) {
        Segment& front = m_settling.front();
        const SegmentId id = front.state.id;
        front.state.translation += delta;
        front.translated_at = now;
        if (translated(front.state)) {
            advance(now, unix_ms);
            return id;
        }
        // Each piece of translation restarts the wait, so the segment times out only after a full
        // pause and not in the middle of a slow translation.
        front.due = now + kTranslationWait;
        // Its speech is over: the partial keeps the time of its last words.
        emit_partial(front.state, m_events, SegmentationMode::Source, m_config.target, front.spoken_ms);
        return id;
    }
    if (m_config.source_transcript && text::is_blank(m_open.state.source)) {
        return std::nullopt;
    }
    m_open.state.translation += delta;
    m_open.translated_at = now;
    emit_partial(m_open.state, m_events, SegmentationMode::Source, m_config.target, unix_ms);
    return m_open.state.id;
}

void SourceStream::cut(TimePoint now, std::uint64_t unix_ms) {
    // The fresh segment has to be in place before advance() runs, since that ends by showing
    // m_open when the queue empties.
    m_settling.push_back(std::exchange(m_open, fresh()));
    advance(now, unix_ms);
}

void SourceStream::advance(TimePoint now, std::uint64_t unix_ms) {
    while (!m_settling.empty()) {
        Segment& front = m_settling.front();
        show(front);
        // The wait starts when a segment reaches the front, not when it was cut. If two
        // untranslated sentences are cut at 0 s and 1 s, the first settles at 3 s and the second,
        // given its due time only then, at 6 s.
        if (!translated(front.state) && (!front.due || *front.due > now)) {
            if (!front.due) {
                front.due = now + kTranslationWait;
            }
            return;
        }
        settle_front(now, unix_ms);
    }
    show(m_open);
}

void SourceStream::settle_front(TimePoint now, std::uint64_t unix_ms) {
    Segment& front = m_settling.front();
    flush_final(front.state, m_events, SegmentationMode::Source, m_config.target, unix_ms);
    if (!front.translated_at) {
        front.translated_at = now;  // its translation's pause runs from here
    }
    // `front` refers into the deque, so it is moved out before the pop destroys the element.
    m_settled = std::move(front);
    m_settling.pop_front();
}

void SourceStream::show(Segment& segment) {
    SegmentState& state = segment.state;
    for (const Unsent& unsent : segment.unsent) {
        const std::string_view source = std::string_view(state.source).substr(0, unsent.source_bytes);
        state.source_lang = script_lang(source);
        state.emit_partial(m_events, SegmentationMode::Source, m_config.target, unsent.unix_ms, source,
                           std::string_view(state.translation).substr(0, unsent.translation_bytes));
    }
    segment.unsent.clear();
}

void SourceStream::on_timers(TimePoint now, std::uint64_t unix_ms) {
    if (!m_settling.empty() && m_settling.front().due && *m_settling.front().due <= now) {
        advance(now, unix_ms);
    }
}

std::optional<TimePoint> SourceStream::next_deadline() const {
    return m_settling.empty() ? std::nullopt : m_settling.front().due;
}

void SourceStream::flush(std::uint64_t unix_ms) {
    for (Segment& segment : m_settling) {
        flush_final(segment.state, m_events, SegmentationMode::Source, m_config.target, unix_ms);
    }
    // Partials still held back in these segments are dropped with them, as their Finals already
    // carry the whole texts.
    m_settling.clear();
    flush_final(m_open.state, m_events, SegmentationMode::Source, m_config.target, unix_ms);
    // Translation arriving after the flush can no longer amend a segment from before it.
    m_settled.reset();
}

void SourceStream::start_next() {
    m_open = fresh();
}

}  // namespace halvet::openai_realtime
