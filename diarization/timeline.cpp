/*
 * Maintains a log of accepted revisions and the current spans that result from applying them in
 * order. Each revision is checked completely, then cuts its range out of the spans and puts its
 * own there, which keeps them sorted and disjoint for the binary searches in updates and range
 * queries. Snapshots hold the log and the turn associations but not the spans, so loading replays
 * the revisions through the same checks. Turns reach their spans through an association with an
 * audio range, found by an index that stores positions in the association vector, so the two must
 * change together.
 */
#include "diarization/timeline.h"

#include "base/result.h"
#include "base/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_set>

namespace halvet {

std::string_view to_string(TranscriptSegmentation segmentation) {
    return segmentation == TranscriptSegmentation::Source ? "source" : "translation";
}

std::string_view to_string(EvidenceQuality quality) {
    switch (quality) {
        case EvidenceQuality::Clean:
            return "clean";
        case EvidenceQuality::Mixed:
            return "mixed";
        case EvidenceQuality::Uncertain:
            return "uncertain";
    }
    // Reached only by a value that matches no enumerator.
    return "clean";
}

std::string TimelineError::to_string() const {
    switch (kind) {
        case TimelineErrorKind::InvalidRange:
            // Doubled braces are fmt's escape for literal ones; the single pairs take the values.
            return fmt::format("InvalidRange {{ start_ms: {}, end_ms: {} }}", start_ms, end_ms);
        case TimelineErrorKind::NonIncreasingRevision:
            return fmt::format("NonIncreasingRevision({})", revision);
        case TimelineErrorKind::EmptySource:
            return "EmptySource";
        case TimelineErrorKind::SpanOutsideReplacement:
            return "SpanOutsideReplacement";
        case TimelineErrorKind::OverlappingSpans:
            return "OverlappingSpans";
        case TimelineErrorKind::InvalidConfidence:
            return "InvalidConfidence";
        case TimelineErrorKind::DuplicateSpeaker:
            return "DuplicateSpeaker";
        case TimelineErrorKind::EmptySpeakerId:
            return "EmptySpeakerId";
        case TimelineErrorKind::InvalidDominantSpeaker:
            return "InvalidDominantSpeaker";
        case TimelineErrorKind::OverlapMarkedClean:
            return "OverlapMarkedClean";
        case TimelineErrorKind::DuplicateTranscriptAssociation:
            return "DuplicateTranscriptAssociation";
        case TimelineErrorKind::RevisionOverflow:
            return "RevisionOverflow";
    }
    return "InvalidRange";
}

namespace {

// Checks a span against its revision's range and against the span before it, which is null for the
// first. The order and overlap rules enforced here are what apply relies on when it searches by
// binary partition.
Expected<void, TimelineError> check_span(const SpeakerSpanSpec& span, const AudioRange& replace,
                                         const SpeakerSpanSpec* previous) {
    using K = TimelineErrorKind;
    if (!span.range.valid()) {
        return std::unexpected(TimelineError::invalid_range(span.range));
    }
    if (span.range.start_ms < replace.start_ms || span.range.end_ms > replace.end_ms) {
        return std::unexpected(TimelineError::of(K::SpanOutsideReplacement));
    }
    // Also refuses spans out of order: after 2000-3000, a span at 0-1000 starts before 3000 and
    // fails. Touching is allowed, so 3000-4000 passes.
    if (previous != nullptr && span.range.start_ms < previous->range.end_ms) {
        return std::unexpected(TimelineError::of(K::OverlappingSpans));
    }
    // NaN compares false with both limits and would slip through the range tests, hence the finite
    // check.
    if (!std::isfinite(span.confidence) || span.confidence < 0.0f || span.confidence > 1.0f) {
        return std::unexpected(TimelineError::of(K::InvalidConfidence));
    }
    for (const auto& id : span.speaker_ids) {
        if (text::is_blank(id)) {
            return std::unexpected(TimelineError::of(K::EmptySpeakerId));
        }
    }
    // Lists are short (a handful of speakers); a pairwise scan beats building a set.
    for (size_t i = 0; i < span.speaker_ids.size(); ++i) {
        for (size_t j = i + 1; j < span.speaker_ids.size(); ++j) {
            if (span.speaker_ids[i] == span.speaker_ids[j]) {
                return std::unexpected(TimelineError::of(K::DuplicateSpeaker));
            }
        }
    }
    // A dominant speaker has to be in the list, and leaving it out is accepted only for an empty
    // list. So {A, B} with dominant C fails, and so does {A} with none.
    const bool dominant_fits = span.dominant_speaker_id ? std::find(span.speaker_ids.begin(), span.speaker_ids.end(),
                                                                    *span.dominant_speaker_id) != span.speaker_ids.end()
                                                        : span.speaker_ids.empty();
    if (!dominant_fits) {
        return std::unexpected(TimelineError::of(K::InvalidDominantSpeaker));
    }
    // Clean is the default quality in SpeakerSpanSpec, so a spec with two or more speakers has to
    // set another value explicitly.
    if (span.speaker_ids.size() >= 2 && span.evidence_quality == EvidenceQuality::Clean) {
        return std::unexpected(TimelineError::of(K::OverlapMarkedClean));
    }
    return {};
}

}  // namespace

Expected<void, TimelineError> check_revision(const SpeakerTimelineRevision& revision,
                                             std::optional<uint64_t> last_revision) {
    if (!revision.replace_range.valid()) {
        return std::unexpected(TimelineError::invalid_range(revision.replace_range));
    }
    // Zero is refused even for an empty history. Numbers may skip: after 3, a 7 is accepted but
    // another 3 is not.
    if (revision.revision == 0 || (last_revision && revision.revision <= *last_revision)) {
        return std::unexpected(TimelineError::non_increasing_revision(revision.revision));
    }
    if (text::is_blank(revision.source)) {
        return std::unexpected(TimelineError::of(TimelineErrorKind::EmptySource));
    }
    // An empty span list passes, which makes such a revision a way to clear its range.
    const SpeakerSpanSpec* previous = nullptr;
    for (const auto& span : revision.spans) {
        if (auto checked = check_span(span, revision.replace_range, previous); !checked) {
            return checked;
        }
        previous = &span;
    }
    return {};
}

// Accepted numbers strictly increase, so the last entry holds the highest.
std::optional<uint64_t> SpeakerTimeline::last_revision() const {
    if (m_revisions.empty()) {
        return std::nullopt;
    }
    return m_revisions.back().revision;
}

// The check must finish before the revision is moved into apply, which does no checking of its
// own.
Expected<void, TimelineError> SpeakerTimeline::replace_range(SpeakerTimelineRevision revision) {
    if (auto checked = check_revision(revision, last_revision()); !checked) {
        return checked;
    }
    apply(std::move(revision));
    return {};
}

// Replaces everything in [rs, re) and keeps what sticks out. With A at 0-10000, a revision of
// 4000-6000 holding B there leaves A 0-4000, B 4000-6000, A 6000-10000. Both pieces of A keep
// their old revision, source and ordinal.
void SpeakerTimeline::apply(SpeakerTimelineRevision revision) {
    const uint64_t rs = revision.replace_range.start_ms;
    const uint64_t re = revision.replace_range.end_ms;
    // Spans are ordered and disjoint, so both their starts and their ends are sorted.
    const auto first = std::partition_point(m_spans.begin(), m_spans.end(),
                                            [rs](const SpeakerSpan& s) { return s.range.end_ms <= rs; });
    // From first up to last are the spans that overlap the range. One ending at rs or starting at
    // re merely touches it and stays as it is.
    const auto last =
        std::partition_point(first, m_spans.end(), [re](const SpeakerSpan& s) { return s.range.start_ms < re; });

    std::vector<SpeakerSpan> replacement;
    replacement.reserve(revision.spans.size() + 2);
    // Copied rather than moved, because a single old span reaching past both edges must also
    // supply the right-hand piece below.
    if (first < last && first->range.start_ms < rs) {
        SpeakerSpan left = *first;
        left.range.end_ms = rs;
        replacement.push_back(std::move(left));
    }
    uint32_t ordinal = 0;
    // The specs are copied, since the revision itself goes into the log intact at the end.
    for (const auto& spec : revision.spans) {
        replacement.push_back(SpeakerSpan{spec.range, spec.speaker_ids, spec.dominant_speaker_id, spec.confidence,
                                          spec.evidence_quality, revision.revision, revision.source, ordinal});
        ++ordinal;
    }
    if (first < last && std::prev(last)->range.end_ms > re) {
        SpeakerSpan right = *std::prev(last);
        right.range.start_ms = re;
        replacement.push_back(std::move(right));
    }

    // One splice: overwrite what fits in place, then insert or erase the difference.
    const size_t old_count = static_cast<size_t>(last - first);
    const size_t offset = static_cast<size_t>(first - m_spans.begin());
    // With one old span and three new ones, one is overwritten and two are inserted; with three
    // old and one new, one is overwritten and two are erased. Spans outside the cut keep their
    // order.
    const size_t common = std::min(old_count, replacement.size());
    std::move(replacement.begin(), replacement.begin() + static_cast<ptrdiff_t>(common),
              m_spans.begin() + static_cast<ptrdiff_t>(offset));
    if (replacement.size() > old_count) {
        m_spans.insert(m_spans.begin() + static_cast<ptrdiff_t>(offset + common),
                       std::make_move_iterator(replacement.begin() + static_cast<ptrdiff_t>(common)),
                       std::make_move_iterator(replacement.end()));
    } else if (old_count > replacement.size()) {
        m_spans.erase(m_spans.begin() + static_cast<ptrdiff_t>(offset + common),
                      m_spans.begin() + static_cast<ptrdiff_t>(offset + old_count));
    }
    // Comes last because the spans above were built from the revision. It is logged even when it
    // placed no spans, so that a replay clears the same range.
    m_revisions.push_back(std::move(revision));
}

// Rebuilds the spans by replaying the stored revisions, which must therefore be in increasing
// order. Work happens on a local timeline, so the first error discards the partial result.
Expected<SpeakerTimeline, TimelineError> SpeakerTimeline::from_snapshot(SpeakerTimelineSnapshot snapshot) {
    SpeakerTimeline timeline;
    timeline.m_revisions.reserve(snapshot.revisions.size());
    for (auto& revision : snapshot.revisions) {
        if (auto done = timeline.replace_range(std::move(revision)); !done) {
            return std::unexpected(done.error());
        }
    }
    timeline.m_association_index.reserve(snapshot.transcript_associations.size());
    for (size_t i = 0; i < snapshot.transcript_associations.size(); ++i) {
        const auto& association = snapshot.transcript_associations[i];
        if (!association.audio_range.valid()) {
            return std::unexpected(TimelineError::invalid_range(association.audio_range));
        }
        // A repeated turn is an error here, whereas associate_transcript_turn overwrites the
        // earlier range. The stored position stays right because the vector is moved over whole,
        // in the same order.
        if (!timeline.m_association_index.emplace(association.turn, i).second) {
            return std::unexpected(TimelineError::of(TimelineErrorKind::DuplicateTranscriptAssociation));
        }
    }
    timeline.m_associations = std::move(snapshot.transcript_associations);
    return timeline;
}

// Validates the other snapshot under its own numbers first, then replays it as newer revisions,
// which replace spans they overlap. If this timeline ends at 5, incoming revisions 2 and 9 become
// 6 and 7.
Expected<void, TimelineError> SpeakerTimeline::append_snapshot(SpeakerTimelineSnapshot other) {
    auto rebuilt = from_snapshot(std::move(other));
    if (!rebuilt) {
        return std::unexpected(rebuilt.error());
    }
    // Changes go to a copy that replaces this object only at the end, so an error halfway leaves
    // it untouched.
    SpeakerTimeline copy = *this;
    uint64_t next = copy.m_revisions.empty() ? 1 : copy.m_revisions.back().revision + 1;
    for (auto& revision : rebuilt->m_revisions) {
        // Unsigned addition wraps to 0 after the largest number, and 0 is no valid revision.
        // Testing inside the loop lets a snapshot without revisions through even then.
        if (next == 0) {
            return std::unexpected(TimelineError::of(TimelineErrorKind::RevisionOverflow));
        }
        revision.revision = next;
        if (auto done = copy.replace_range(std::move(revision)); !done) {
            return done;
        }
        ++next;
    }
    // For a turn known to both sides, the incoming range replaces the present one.
    for (const auto& association : rebuilt->m_associations) {
        // Ranges were checked when the other snapshot was rebuilt, so this cannot fail.
        (void)copy.associate_transcript_turn(association.turn, association.audio_range);
    }
    *this = std::move(copy);
    return {};
}

Expected<bool, TimelineError> SpeakerTimeline::associate_transcript_turn(TranscriptTurnRef turn, AudioRange range) {
    if (!range.valid()) {
        return std::unexpected(TimelineError::invalid_range(range));
    }
    // Setting the range a turn already has reports false, so callers can tell a repeat from a
    // change.
    if (auto found = m_association_index.find(turn); found != m_association_index.end()) {
        AudioRange& stored = m_associations[found->second].audio_range;
        const bool changed = stored != range;
        stored = range;
        return changed;
    }
    // The size before push_back is the position the new element will take, so the index must be
    // filled first.
    m_association_index.emplace(turn, m_associations.size());
    m_associations.push_back(TranscriptAssociation{turn, range});
    return true;
}

std::optional<TranscriptAssociation> SpeakerTimeline::association_for_turn(const TranscriptTurnRef& turn) const {
    if (auto found = m_association_index.find(turn); found != m_association_index.end()) {
        return m_associations[found->second];
    }
    return std::nullopt;
}

std::vector<SpeakerSpan> SpeakerTimeline::current_in_range(uint64_t start_ms, uint64_t end_ms) const {
    const std::span<const SpeakerSpan> spans = current_spans_in_range(start_ms, end_ms);
    return {spans.begin(), spans.end()};
}

// The start is found by binary search and the end by walking, so the cost after the search grows
// with the number of matching spans.
std::span<const SpeakerSpan> SpeakerTimeline::current_spans_in_range(uint64_t start_ms, uint64_t end_ms) const {
    const auto first = std::partition_point(m_spans.begin(), m_spans.end(),
                                            [start_ms](const SpeakerSpan& s) { return s.range.end_ms <= start_ms; });
    auto last = first;
    while (last != m_spans.end() && last->range.start_ms < end_ms) {
        ++last;
    }
    return {first, last};
}

// An empty result can mean either that the turn has no association or that no span overlaps its
// range.
std::vector<SpeakerSpan> SpeakerTimeline::speaker_spans_for_turn(const TranscriptTurnRef& turn) const {
    const auto association = association_for_turn(turn);
    if (!association) {
        return {};
    }
    return current_in_range(association->audio_range.start_ms, association->audio_range.end_ms);
}

std::optional<std::string> SpeakerTimeline::compatibility_speaker(uint64_t start_ms, uint64_t end_ms) const {
    // The keys are views into the ids held by m_spans, which this method leaves unchanged, so they
    // stay valid throughout.
    std::map<std::string_view, uint64_t> totals;  // byte order, so the first of equal totals is the smallest id
    for (const auto& span : m_spans) {
        if (!span.dominant_speaker_id) {
            continue;
        }
        const uint64_t lo = std::max(span.range.start_ms, start_ms);
        const uint64_t hi = std::min(span.range.end_ms, end_ms);
        // Also guards the unsigned subtraction, which would wrap for a span outside the range.
        if (hi > lo) {
            totals[*span.dominant_speaker_id] += hi - lo;
        }
    }
    std::optional<std::string> best;
    uint64_t best_total = 0;
    // Strict comparison keeps the first id on a tie. With A at 0-3000, B at 3000-5000 and A at
    // 5000-6000, asking for 2000-6000 gives both 2000 ms, so A is chosen.
    for (const auto& [id, total] : totals) {
        if (!best || total > best_total) {
            best = std::string(id);
            best_total = total;
        }
    }
    return best;
}

// Leaves out the current spans, since from_snapshot derives them again from the revisions.
SpeakerTimelineSnapshot SpeakerTimeline::snapshot() const {
    return SpeakerTimelineSnapshot{m_revisions, m_associations};
}

}  // namespace halvet
